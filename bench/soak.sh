#!/usr/bin/env bash
# Eight tone endpoints recorded for ten minutes on a private sound server, one
# recording: every file holds its tone with its phase unbroken (no frame lost
# or doubled anywhere), the lengths agree within 1 ms, and the process's
# memory stays flat after the first minute. Prints the figures; exits
# non-zero when one is off. Not part of scripts/test: it takes ten minutes
# and about 850 MB of disk for the files (removed afterwards).
#
#   bench/soak.sh [build folder=build] [seconds=600]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${VOCATRA_BUILD_DIR:-$ROOT/build}}
RECORD=${2:-600}
TOOL=$BUILD/bench/tool_soak
if [ ! -x "$TOOL" ]; then
  echo "missing $TOOL: cmake --build $BUILD --target tool_soak" >&2
  exit 1
fi

DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-soak-XXXXXX")
source "$ROOT/bench/tone_server.bash"
start_tone_server "$DIR"
mkdir -p "$DIR/rec"
echo "== eight tone endpoints, one recording of $RECORD s"
"$TOOL" "$RECORD" "$DIR/rec" 8
