#!/usr/bin/env bash
# Files of endpoints on clocks of their own, and what following the clocks
# costs. A private sound server gets two pipe sources that the tool feeds
# with the same clicks, one at 48 kHz running 200 ppm fast, one at 44.1 kHz
# at its nominal rate; both are recorded as one recording for ten minutes
# with nobody reading the levels (the hidden recorder's case). Printed: the
# click offset between the two files at the start, at the end and the
# worst, and what it would be without the correction. Then, in the same run,
# bench/capture_eight.sh: the capture cost of eight endpoints with the
# correction on, against parecord.
#
#   bench/drift.sh [build folder=build] [seconds=600] [ppm=200]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${VOCATRA_BUILD_DIR:-$ROOT/build}}
SECONDS_TO_RECORD=${2:-600}
PPM=${3:-200}
TOOL=$BUILD/bench/tool_drift
if [ ! -x "$TOOL" ]; then
  echo "missing $TOOL: cmake --build $BUILD --target tool_drift" >&2
  exit 1
fi

DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-bench-XXXXXX")
source "$ROOT/bench/sound_server.bash"
{
  echo "load-module module-null-sink sink_name=out rate=48000 channels=2 format=float32le"
  echo "set-default-sink out"
  echo "load-module module-pipe-source source_name=fast file=$DIR/fast.fifo format=s16le rate=48000 channels=1"
  echo "load-module module-pipe-source source_name=nominal file=$DIR/nominal.fifo format=s16le rate=44100 channels=1"
} >"$DIR/daemon.pa"
start_sound_server "$DIR"
mkdir -p "$DIR/rec"

echo "== two endpoints $PPM ppm apart, one recording of $SECONDS_TO_RECORD s, no meter on the screen"
STATUS=0
"$TOOL" "$DIR/fast.fifo" "$DIR/nominal.fifo" "$SECONDS_TO_RECORD" "$PPM" "$DIR/rec" || STATUS=$?
stop_sound_server
trap - EXIT

echo
echo "== the capture cost with the correction on (bench/capture_eight.sh)"
"$ROOT/bench/capture_eight.sh" "$BUILD" || STATUS=$?
exit "$STATUS"
