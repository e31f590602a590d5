#!/usr/bin/env bash
# Builds the JSON benchmark (release), makes the 10,000-meeting meetings.json once, and runs
# record reading beside nlohmann::json::parse; the last line gives the throughput ratio.
#   bench/json/run.sh [benchmark flags]
#   BENCH_BUILD_DIR=dir      build folder (default target/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD_DIR:-target/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_json json-bench-data >/dev/null
DATA="$BUILD/bench-data/meetings.json"
if [ ! -s "$DATA" ]; then
  mkdir -p "$(dirname "$DATA")"
  "$BUILD/tools/json-bench-data/json-bench-data" "$DATA" 10000
fi
exec "$BUILD/bench/json/bench_json" --meetings="$DATA" "$@"
