#!/usr/bin/env bash
# Eight endpoints captured and recorded at once on a private sound server:
# CPU time per endpoint (share of one core) and peak memory per endpoint.
#
#   bench/capture_eight.sh [build folder=build] [seconds=20]
#
# Starts its own pulseaudio (own runtime folder, -n with explicit modules, no
# autospawn) with eight 48000 Hz stereo tone sources and a null sink as the
# default output, runs tool_capture_eight against it and stops it again.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${VOCATRA_BUILD_DIR:-$ROOT/build}}
RECORD=${2:-20}
TOOL=$BUILD/bench/tool_capture_eight
if [ ! -x "$TOOL" ]; then
  echo "missing $TOOL: cmake --build $BUILD --target tool_capture_eight" >&2
  exit 1
fi

source "$ROOT/bench/sound_server.bash"
DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-bench-XXXXXX")

STEREO="channels=2 channel_map=front-left,front-right"
{
  echo "load-module module-null-sink sink_name=out rate=48000 $STEREO format=float32le"
  echo "set-default-sink out"
  for i in 1 2 3 4 5 6 7 8; do
    echo "load-module module-null-sink sink_name=feed$i rate=48000 $STEREO format=float32le"
    echo "load-module module-sine sink=feed$i frequency=$((300 + 50 * i))"
    echo "load-module module-remap-source source_name=tone$i master=feed$i.monitor $STEREO" \
         "master_channel_map=front-left,front-right"
  done
} >"$DIR/daemon.pa"
start_sound_server "$DIR"
PID=$SERVER_PID

mkdir -p "$DIR/rec"
SERVER_CPU0=$(awk '{print $14 + $15}' "/proc/$PID/stat")
STATUS=0
"$TOOL" "$RECORD" "$DIR/rec" 8 || STATUS=$?
SERVER_CPU1=$(awk '{print $14 + $15}' "/proc/$PID/stat")
TICKS=$(getconf CLK_TCK)
awk -v a="$SERVER_CPU0" -v b="$SERVER_CPU1" -v t="$TICKS" \
  'BEGIN { printf "sound server CPU time     %.2f s over the whole run (not counted above)\n", (b - a) / t }'
exit $STATUS
