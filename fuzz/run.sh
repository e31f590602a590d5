#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a bounded time, one after the other:
#   json_fuzz   the JSON reader and writer (round trips of values and records)
#   line_fuzz   tesmera-mcp's line handler over a copy of the test fixture's data folder
# Exits non-zero when a target crashes or breaks its checks; the crashing input is left in the
# build folder.
#   fuzz/run.sh [SECONDS] [TARGET...]   SECONDS for each target, default 60; all targets by default
#   FUZZ_BUILD_DIR=dir                  where to build and keep the corpora (default target/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_BUDGET=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(json_fuzz line_fuzz)
BUILD=${FUZZ_BUILD_DIR:-target/fuzz}
CXX=${FUZZ_CXX:-clang++}

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Ifuzz/compat -Ilib)

# Rebuilds $BUILD/NAME when a file it depends on is newer. name sources... -- extra flags...
build() {
  local name=$1; shift
  local sources=() extra=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do sources+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  extra=("$@")
  if [ ! -x "$BUILD/$name" ] || [ -n "$(find fuzz lib/json lib/textscan mcp/src tests/mcp/fixture \
        -newer "$BUILD/$name" \( -name '*.cpp' -o -name '*.hpp' -o -name expected \
        -o -name '*.json' -o -name '*.txt' \) | head -n 1)" ]; then
    echo "building $BUILD/$name"
    "$CXX" "${flags[@]}" "${sources[@]}" -o "$BUILD/$name" "${extra[@]}"
  fi
}

run() {  # name dict seeds max_len
  local name=$1 dict=$2 seeds=$3 max_len=$4
  mkdir -p "$BUILD/corpus-$name"
  echo "fuzzing $name for ${SECONDS_BUDGET}s"
  # New inputs go to the build folder's corpus; the checked-in seeds are only read.
  "$BUILD/$name" -max_total_time="$SECONDS_BUDGET" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -dict="$dict" -artifact_prefix="$BUILD/$name-" -print_final_stats=1 \
    "$BUILD/corpus-$name" "$seeds"
  echo "$name clean"
}

mkdir -p "$BUILD"
for target in "${TARGETS[@]}"; do
  case $target in
    json_fuzz)
      build json_fuzz fuzz/json_fuzz.cpp lib/json/*.cpp
      run json_fuzz fuzz/json.dict fuzz/seeds 65536 ;;
    line_fuzz)
      mapfile -t mcp_sources < <(ls mcp/src/*.cpp | grep -v '/main\.cpp$')
      build line_fuzz fuzz/line_fuzz.cpp "${mcp_sources[@]}" lib/textscan/*.cpp lib/json/*.cpp -- -Imcp/src \
        -DTESMERA_MCP_FIXTURE="\"$PWD/tests/mcp/fixture\"" $(pkg-config --cflags --libs icu-uc liburing)
      run line_fuzz fuzz/line.dict fuzz/lines 4096 ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
done
echo "fuzzing clean"
