#!/usr/bin/env bash
# Builds the upload benchmark (release) and sends one hour of 16 kHz mono noise (about 100 MB
# of FLAC) through process_on_server to the local fake service, then the same 4 MiB chunks with
# curl over one connection. Prints the stages, the ratio to curl and the memory of the upload.
#   bench/upload/run.sh [--seconds=N]
#   BENCH_BUILD_DIR=dir      build folder (default target/release)
#   BENCH_JOBS=n             parallel compile jobs (default 4)
# Files go to tmpfs (/dev/shm) and are removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD_DIR:-target/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"${BENCH_JOBS:-4}" --target bench_upload >/dev/null
exec "$BUILD/bench/upload/bench_upload" --dir="/dev/shm/tesmera-bench-upload-$$" "$@"
