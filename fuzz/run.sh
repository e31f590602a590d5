#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Exits non-zero when the target
# crashes or breaks its round trip; the crashing input is left in the build folder.
#   fuzz/run.sh [SECONDS]        default 60
#   FUZZ_BUILD_DIR=dir           where to build and keep the corpus (default target/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_BUDGET=${1:-60}
BUILD=${FUZZ_BUILD_DIR:-target/fuzz}
CXX=${FUZZ_CXX:-clang++}
mkdir -p "$BUILD/corpus"

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Ifuzz/compat -Ilib)
if [ ! -x "$BUILD/json_fuzz" ] || [ -n "$(find fuzz lib/json -newer "$BUILD/json_fuzz" \
      \( -name '*.cpp' -o -name '*.hpp' -o -name expected \) | head -n 1)" ]; then
  echo "building $BUILD/json_fuzz"
  "$CXX" "${flags[@]}" fuzz/json_fuzz.cpp lib/json/*.cpp -o "$BUILD/json_fuzz"
fi

echo "fuzzing for ${SECONDS_BUDGET}s"
# New inputs go to the build folder's corpus; the checked-in seeds are only read.
"$BUILD/json_fuzz" -max_total_time="$SECONDS_BUDGET" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -dict=fuzz/json.dict -artifact_prefix="$BUILD/" -print_final_stats=1 \
  "$BUILD/corpus" fuzz/seeds
echo "fuzzing clean"
