#!/usr/bin/env bash
# Builds the dictionary statistics benchmark (release), generates its data folder once (1,000
# transcripts of about 9,000 characters, 500 terms, 50 profiles, 10 default participants) and
# runs it: plain and indexed times of count_term_occurrences, dictionary_impact and
# suggest_dictionary_kanji, with their ratios.
#   bench/dictionary/run.sh [--runs N] [--indexed-only]   (--indexed-only skips the plain forms,
#                                                          which take minutes)
#   BENCH_BUILD_DIR=dir      build folder (default target/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD_DIR:-target/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j4 --target bench_dictionary dictionary-bench-data >/dev/null
DATA="$BUILD/bench-data/dictionary"
if [ ! -f "$DATA/READY" ]; then
  rm -rf "$DATA"
  "$BUILD/tools/dictionary-bench-data/dictionary-bench-data" "$DATA" 1000
fi
exec "$BUILD/bench/dictionary/bench_dictionary" "$DATA" "$@"
