#!/usr/bin/env bash
# How much of a recording survives a crash. Under the desktop services with PulseAudio, the
# program records a known tone (started from its tray menu over D-Bus, as a click does) and is
# killed (SIGKILL) at random moments; it is then started again, and its start-up recovery
# brings the cut-off WAV's header up to the samples on disk. Per round it prints the seconds
# lost against the wall clock before the recovery (what the header declared) and after it,
# then the maximum after recovery. Goal: at most 0.5 s.
#
#   bench/recording/crash.sh [--rounds=10] [--min=3] [--max=40]
#   BENCH_BUILD_DIR=dir   build folder with tesmera and tesmera-cmd (default target/debug)
#
# The wall clock starts at the WAV's creation (its birth time) and stops at the kill. The
# virtual devices' audio clock drifts a little against it (up to about 0.3 s in 40 s on a
# loaded machine), so a round may show a small negative loss.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${BENCH_BUILD_DIR:-target/debug}
rounds=10 min=3 max=40
for arg in "$@"; do
  case "$arg" in
  --rounds=*) rounds=${arg#*=} ;;
  --min=*) min=${arg#*=} ;;
  --max=*) max=${arg#*=} ;;
  *) echo "usage: $0 [--rounds=N] [--min=S] [--max=S]" >&2; exit 2 ;;
  esac
done
cmake --build "$BUILD" --target tesmera tesmera-cmd >/dev/null
APP=$ROOT/$BUILD/tesmera
CMD=$ROOT/$BUILD/tesmera-cmd

work=$(mktemp -d /tmp/tesmera-crash.XXXXXX)
app="" tone=""
cleanup() {
  if [ -n "$tone" ]; then kill "$tone" 2>/dev/null || true; fi
  if [ -n "$app" ]; then kill -9 "$app" 2>/dev/null || true; fi
  "$ROOT/scripts/desktop-services" stop "$work/desk" || true
  rm -rf "$work"
}
trap cleanup EXIT
"$ROOT/scripts/desktop-services" start "$work/desk" >/dev/null
# shellcheck disable=SC1091
. "$work/desk/env"
export TESMERA_DATA_DIR=$work/data
out=$TESMERA_DATA_DIR/output
mkdir -p "$out" "$work/run"
cd "$work/run" # a development build keeps its base folder here

now() { date +%s.%N; }
recordings() { find "$out" -maxdepth 1 -name 'meeting_*.wav' | sort; }
u32_at() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
# The program's name on the bus: a copy run from a build has one of its own
# (com.tesmera.desktop.build_...).
app_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "com\.tesmera\.desktop[A-Za-z0-9_.]*" | head -n 1
}
menu_call() {
  gdbus call --session --dest "$(app_name)" \
    --object-path "/org/ayatana/NotificationItem/${app}_1/Menu" \
    --method "com.canonical.dbusmenu.$1" -- "${@:2}" 2>/dev/null
}
start_app() {
  "$APP" >>"$work/app.log" 2>&1 &
  app=$!
  for _ in $(seq 600); do
    menu_call GetLayout 0 -1 '@as []' | grep -q 'オンライン会議を録音' && return 0
    sleep 0.1
  done
  echo "crash.sh: the tray menu did not appear (see $work/app.log)" >&2
  return 1
}
stop_app() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

worst=0
for round in $(seq "$rounds"); do
  start_app
  # The known tone, into the microphone and the speakers; 16 kHz mono as recorded.
  sox -n -t raw -r 16000 -c 1 -b 16 -e signed-integer - synth 3600 sine 440 vol 0.3 2>/dev/null |
    pacat -p --latency-msec=20 --rate=16000 --channels=1 --format=s16le -d virtmic &
  tone=$!
  before=$(recordings)
  wav=""
  # The page may still be loading: click again until a recording appears.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    id=$(menu_call GetLayout 0 -1 '@as []' |
      grep -oP "\(\d+, \{[^}]*'label': <'🖥 オンライン会議を録音'>" | grep -oP '^\(\K\d+')
    menu_call Event "$id" clicked '<int32 0>' 0 >/dev/null
    for _ in $(seq 100); do
      wav=$(comm -13 <(echo "$before") <(recordings) | head -n1)
      [ -n "$wav" ] && break 2
      sleep 0.03
    done
  done
  [ -n "$wav" ] || { echo "crash.sh: no recording started (see $work/app.log)" >&2; exit 1; }
  born=$(date -d "$(stat -c %w "$wav")" +%s.%N)
  hold=$(awk -v a="$min" -v b="$max" -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", a + rand() * (b - a) }')
  sleep "$(awk -v h="$hold" -v b="$born" -v n="$(now)" 'BEGIN { d = h - (n - b); print (d > 0 ? d : 0) }')"
  killed=$(now)
  kill -9 "$app"
  wait "$app" 2>/dev/null || true
  kill "$tone" 2>/dev/null || true
  wait "$tone" 2>/dev/null || true
  tone=""
  declared=$(u32_at "$wav" 40)

  # Started again, the page offers to rebuild the failed meeting and first brings its
  # header up to the samples on disk.
  start_app
  by=page
  size=0
  for _ in $(seq 300); do
    size=$(stat -c %s "$wav")
    [ "$(u32_at "$wav" 40)" = "$(((size - 44) & ~1))" ] && break
    sleep 0.1
  done
  if [ "$(u32_at "$wav" 40)" != "$(((size - 44) & ~1))" ]; then
    by=tesmera-cmd # the page's offer did not come: the command it calls, run by hand
    "$CMD" recover_recording "{\"audioPath\":\"$wav\"}" >/dev/null || true
  fi
  stop_app "$app"
  app=""
  covered=$(u32_at "$wav" 40)
  awk -v r="$round" -v k="$killed" -v b="$born" -v d="$declared" -v c="$covered" -v by="$by" \
    'BEGIN { w = k - b; printf "round %2d: killed after %6.2f s, lost %5.2f s by the header, %5.2f s after recovery (%s)\n", r, w, w - d / 32000, w - c / 32000, by }'
  worst=$(awk -v w="$worst" -v k="$killed" -v b="$born" -v c="$covered" \
    'BEGIN { l = (k - b) - c / 32000; print (l > w ? l : w) }')
done
awk -v w="$worst" 'BEGIN { printf "max lost after recovery: %.2f s (goal <= 0.5 s)\n", w }'
