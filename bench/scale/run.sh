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
# The push probe runs against the project's fake backend and identity service (started here for
# it alone, bench/scale/fakeBackend.mjs), the program pointed at them by its deployment settings.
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
fake_pid=
stop_fake() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
    fake_pid=
  fi
}
cleanup() {
  stop_fake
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
  services=()
  if [ "$probe" = push ]; then
    node bench/scale/fakeBackend.mjs >"$scratch/fake.out" 2>"$scratch/fake.err" &
    fake_pid=$!
    for _ in $(seq 100); do
      [ -s "$scratch/fake.out" ] && break
      sleep 0.1
    done
    if [ ! -s "$scratch/fake.out" ]; then
      echo "the fake backend did not start:" >&2
      cat "$scratch/fake.err" >&2
      stop_fake
      status=1
      continue
    fi
    fake=$(head -n1 "$scratch/fake.out")
    field() { node -e 'console.log(JSON.parse(process.argv[1])[process.argv[2]])' "$fake" "$1"; }
    origin=$(field origin)
    # The backend as deployed (its address); the identity service through the kit's emulator
    # address, the only way to reach a stand-in for its hosts from the web view.
    services=(TESMERA_BACKEND_URL="$origin" TESMERA_SITE_URL=https://tesmera.example.com
      TESMERA_IDENTITY_API_KEY="$(field apiKey)" TESMERA_IDENTITY_AUTH_DOMAIN="$(field authDomain)"
      TESMERA_IDENTITY_PROJECT_ID=tesmera-bench
      TESMERA_IDENTITY_APP_ID=1:1234567890:web:0123456789abcdef
      TESMERA_IDENTITY_EMULATOR="$origin")
  fi
  (cd "$home" && env "${services[@]}" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" TESMERA_DATA_DIR="$data" \
    "$root/$build/bench/scale/bench-scale" "$root/bench/scale/probes/common.js" \
    "$root/bench/scale/probes/$probe.js") || status=1
  stop_fake
done
exit $status
