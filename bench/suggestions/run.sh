#!/usr/bin/env bash
# Times the page's misrecognition search (ui/src/dictionary) over 300 generated transcripts of
# about 400,000 bytes each: in Node, and through the page's module worker in Chromium, with the
# longest stall of the window's thread while the worker searches.
#   bench/suggestions/run.sh [--runs N] [--node-only]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d ui/node_modules ] || (cd ui && npm ci --prefer-offline)
exec node --max-old-space-size=4096 bench/suggestions/bench.mjs "$@"
