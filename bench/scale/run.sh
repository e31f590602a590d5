#!/usr/bin/env bash
# The real program with a heavy user's data: 5,000 meetings, ~450 MB of transcripts. Builds the
# Release program, writes the data folder once, starts the desktop services, then runs the
# program once per measuring script of probes/ (each a fresh start, as a user's) and prints each
# figure beside its goal. Exits 1 when a goal is missed.
#   bench/scale/run.sh [PROBE ...]     default: every probe (list, search, ...)
#   N=500                              meetings in the data folder (default 5000)
#   BUILD=target/release               build folder (Release)
#   DATA=/tmp/tesmera-scale-$N         where the data folder is kept between runs
#   SKIP_BUILD=1                       use the program already built
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
n=${N:-5000}
build=${BUILD:-target/release}
data=${DATA:-${TMPDIR:-/tmp}/tesmera-scale-$n}
if [ -z "${SKIP_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON \
    -DTESMERA_BUILD_TESTS=OFF >/dev/null
  ninja -C "$build" bench-scale mcp-datagen >/dev/null
fi
bench/scale/generate.sh "$build" "$data" "$n"

probes=("$@")
if [ ${#probes[@]} -eq 0 ]; then
  for f in bench/scale/probes/*.js; do
    [ "$(basename "$f")" = common.js ] || probes+=("$(basename "$f" .js)")
  done
fi

desk=$(mktemp -d)
scratch=$(mktemp -d)
cleanup() {
  scripts/desktop-services stop "$desk" || true
  rm -rf "$desk" "$scratch"
}
trap cleanup EXIT
scripts/desktop-services start "$desk" >/dev/null
# shellcheck disable=SC1091
. "$desk/env"

echo "bench/scale: $n meetings, $(du -sh "$data/output" | cut -f1) of transcripts," \
  "meetings.json $(du -h "$data/meetings.json" | cut -f1); load: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for probe in "${probes[@]}"; do
  echo "-- $probe"
  home="$scratch/$probe"
  mkdir -p "$home"
  (cd "$home" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache TESMERA_DATA_DIR=$data \
    "$root/$build/bench/scale/bench-scale" "$root/bench/scale/probes/common.js" \
    "$root/bench/scale/probes/$probe.js") || status=1
done
exit $status
