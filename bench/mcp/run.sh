#!/bin/sh
# Builds tesmera-mcp in Release, generates the benchmark data folder once, and runs the benchmark.
#
#   bench/mcp/run.sh [N] [bench_mcp flags...]     N meetings, 10000 by default
#
# BUILD_DIR overrides the build folder (default: build-mcp-bench in the repository).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
N=10000
case "${1:-}" in
  ''|-*) ;;
  *) N=$1; shift ;;
esac
BUILD=${BUILD_DIR:-$ROOT/build-mcp-bench}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_TESTS=OFF >/dev/null
ninja -C "$BUILD" tesmera-mcp mcp-datagen bench_mcp
DATA=$BUILD/mcp-bench-data-$N
if [ ! -f "$DATA/bench.json" ]; then
  rm -rf "$DATA"
  "$BUILD/tools/mcp-datagen/mcp-datagen" "$DATA" "$N"
fi
exec "$BUILD/bench/mcp/bench_mcp" --data "$DATA" "$@"
