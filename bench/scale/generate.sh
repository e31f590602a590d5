#!/usr/bin/env bash
# Writes a heavy user's data folder: N meetings (default 5000), ~450 MB of Japanese transcripts
# with speakers, the minutes inline in meetings.json, 30 projects of which the first holds about
# a quarter of the meetings. Kept when it exists already for the same N.
#   bench/scale/generate.sh BUILD_DIR DATA_DIR [N]
set -euo pipefail
build=$1 data=$2 n=${3:-5000}
if [ -f "$data/.generated-$n" ]; then
  exit 0
fi
rm -rf "$data"
ninja -C "$build" mcp-datagen >/dev/null
# Typical transcript 50 KB plus a few of 2-5 MB: about 90 KB each on average.
"$build/tools/mcp-datagen/mcp-datagen" "$data" "$n" 20250304 50000 0.24 >/dev/null
touch "$data/.generated-$n"
