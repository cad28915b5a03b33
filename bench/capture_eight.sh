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

DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-bench-XXXXXX")
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$DIR"
}
trap cleanup EXIT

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
  echo "load-module module-native-protocol-unix socket=$DIR/native auth-anonymous=1"
} >"$DIR/daemon.pa"

env HOME="$DIR" XDG_RUNTIME_DIR="$DIR" PULSE_RUNTIME_PATH="$DIR" XDG_CONFIG_HOME="$DIR/config" \
    PULSE_STATE_PATH="$DIR/state" \
  pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
    --high-priority=no --no-cpu-limit=yes --log-target=stderr -F "$DIR/daemon.pa" 2>"$DIR/daemon.log" &
PID=$!
export PULSE_SERVER="unix:$DIR/native"
for _ in $(seq 150); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$PID" 2>/dev/null || { echo "pulseaudio did not start:" >&2; cat "$DIR/daemon.log" >&2; exit 1; }
  sleep 0.1
done

mkdir -p "$DIR/rec"
SERVER_CPU0=$(awk '{print $14 + $15}' "/proc/$PID/stat")
STATUS=0
"$TOOL" "$RECORD" "$DIR/rec" 8 || STATUS=$?
SERVER_CPU1=$(awk '{print $14 + $15}' "/proc/$PID/stat")
TICKS=$(getconf CLK_TCK)
awk -v a="$SERVER_CPU0" -v b="$SERVER_CPU1" -v t="$TICKS" \
  'BEGIN { printf "sound server CPU time     %.2f s over the whole run (not counted above)\n", (b - a) / t }'
exit $STATUS
