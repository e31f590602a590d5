#!/usr/bin/env bash
# Start-up time and memory of tesmera beside a bare WebKitGTK window, on Xvfb.
# Time: from launch until the window first shows drawn content (a screenshot of the window
# with more than two colours). Memory: the PSS of the program and its web processes, 3 s after
# that. Each variant runs RUNS times (default 5) in a session bus of its own; the medians are
# printed.
#   bench/desktop/run.sh
#   BENCH_BUILD_DIR=dir      build folder (default target/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD_DIR:-target/release}
RUNS=${RUNS:-5}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMERA_BUILD_BENCH=ON \
  -DTESMERA_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tesmera bare-webview >/dev/null

session=$(mktemp -d /tmp/tesmera-bench-XXXXXX)
scripts/desktop-services start "$session"
trap 'scripts/desktop-services stop "$session"; rm -rf "$session"' EXIT
# shellcheck disable=SC1091
. "$session/env"

pss_tree() {  # total PSS (kB) of a process and all its descendants
  local total=0 p kids
  for p in "$@"; do
    kids=$(cat /proc/"$p"/task/*/children 2>/dev/null || true)
    if [ -r /proc/"$p"/smaps_rollup ]; then
      total=$((total + $(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup)))
    fi
    if [ -n "$kids" ]; then
      # shellcheck disable=SC2086
      total=$((total + $(pss_tree $kids)))
    fi
  done
  echo "$total"
}

measure() {  # name command...
  local name=$1; shift
  local times=() mems=()
  for _ in $(seq "$RUNS"); do
    local home; home=$(mktemp -d)
    local start; start=$(date +%s%N)
    HOME=$home TESMERA_DATA_DIR=$home/data dbus-run-session -- "$@" >/dev/null 2>&1 &
    local session_pid=$! pid=""
    local id="" elapsed=""
    # A run that shows nothing drawn within 30 s counts as "-" (a web process that died).
    while [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 30000 ]; do
      # dbus-run-session starts the bus first, then the program.
      [ -n "$pid" ] || pid=$(awk 'NF >= 2 {print $NF}' /proc/"$session_pid"/task/"$session_pid"/children 2>/dev/null || true)
      [ -n "$pid" ] || { sleep 0.01; continue; }
      id=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Tesmera$' 2>/dev/null | head -n1 || true)
      if [ -n "$id" ] && import -window "$id" "$home/shot.png" 2>/dev/null &&
         [ "$(identify -format %k "$home/shot.png")" -gt 2 ]; then
        elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
        break
      fi
      sleep 0.02
    done
    sleep 3
    mems+=("$(pss_tree "$pid")")
    times+=("${elapsed:--}")
    kill "$pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
    rm -rf "$home"
  done
  local t m
  local drawn=()
  for t in "${times[@]}"; do [ "$t" = "-" ] || drawn+=("$t"); done
  t=$(printf '%s\n' "${drawn[@]:-0}" | sort -n | sed -n "$(( (${#drawn[@]} + 1) / 2 ))p")
  m=$(printf '%s\n' "${mems[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")
  printf '%-28s first paint %6s ms   PSS %7s kB   (runs: %s)\n' "$name" "${t:-?}" "$m" "${times[*]}"
}

measure "bare webview (default)" "$BUILD/bench/desktop/bare-webview" default
measure "bare webview (never)" "$BUILD/bench/desktop/bare-webview" never
measure "tesmera" "$BUILD/tesmera"
