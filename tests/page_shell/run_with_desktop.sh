#!/usr/bin/env bash
# Runs one program in a desktop session: the one already running (DISPLAY set, as under
# scripts/test), else a session of its own (Xvfb, openbox, session bus) stopped by process id
# afterwards whatever the program's outcome.
set -uo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
services="$(dirname "$0")/../../scripts/desktop-services"
dir=$(mktemp -d)
if ! "$services" start "$dir"; then
  rm -rf "$dir"
  exit 1
fi
# shellcheck disable=SC1091
. "$dir/env"
"$@"
rc=$?
"$services" stop "$dir"
rm -rf "$dir"
exit $rc
