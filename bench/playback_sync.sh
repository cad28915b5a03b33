#!/usr/bin/env bash
# Players of one action sounding together, and the cost of playing: runs
# tool_playback_sync against a private sound server whose default output is a
# null sink at 48000 Hz (so the server resamples the players' 44100 Hz
# stream, as a desktop's output usually does), and prints
#   - the onset offset between two players of one play action, per click of
#     the same click train (left channel in one file, right in the other),
#     recorded from the output's monitor, at the start and after a seek
#     (target: at most 2 ms);
#   - the CPU time of playing four files at once, and the server's.
#
#   bench/playback_sync.sh [build folder=build] [seconds of the four-file run=20]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${VOCATRA_BUILD_DIR:-$ROOT/build}}
RUN=${2:-20}
TOOL=$BUILD/bench/tool_playback_sync
if [ ! -x "$TOOL" ]; then
  echo "missing $TOOL: cmake --build $BUILD --target tool_playback_sync" >&2
  exit 1
fi

source "$ROOT/bench/sound_server.bash"
DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-bench-XXXXXX")
{
  echo "load-module module-null-sink sink_name=out rate=48000 channels=2 format=float32le"
  echo "set-default-sink out"
} >"$DIR/daemon.pa"
start_sound_server "$DIR"

SERVER_CPU0=$(awk '{print $14 + $15}' "/proc/$SERVER_PID/stat")
STATUS=0
"$TOOL" "$RUN" "$DIR" || STATUS=$?
SERVER_CPU1=$(awk '{print $14 + $15}' "/proc/$SERVER_PID/stat")
awk -v a="$SERVER_CPU0" -v b="$SERVER_CPU1" -v t="$(getconf CLK_TCK)" \
  'BEGIN { printf "sound server CPU time     %.2f s over the whole run (not counted above)\n", (b - a) / t }'
exit $STATUS
