#!/usr/bin/env bash
# The page with long transcripts (5,000 and 20,000 lines) and a long meeting list (5,000
# meetings) in Debian's Chromium: time to the first painted transcript line, one line edit from
# its commit to the saved answer, the main window's first meeting row and a line search's first
# hit. Prints each median of RUNS (default 3) beside its goal; exits 1 when a goal is missed.
#   bench/transcript/run.sh
#   SKIP_BUILD=1      use the page already built in ui/dist
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${SKIP_BUILD:-}" ]; then
  npm --prefix ui run build >/dev/null
fi
TZ=Asia/Tokyo exec node bench/transcript/bench.mjs
