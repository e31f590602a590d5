#!/usr/bin/env bash
# Builds the recording benchmark (release) and runs the mixer and the spool repair on one hour
# of generated tones per source, beside a floor loop and ffmpeg's amix; the last lines give the
# ratios.
#   bench/recording/run.sh [--seconds=N] [--dir=FOLDER]
#   BENCH_BUILD_DIR=dir      build folder (default target/release)
# Output goes to tmpfs (/dev/shm) unless --dir says otherwise; it is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD_DIR:-target/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target bench_recording >/dev/null
exec "$BUILD/bench/recording/bench_recording" --dir="/dev/shm/tesmera-bench-recording-$$" "$@"
