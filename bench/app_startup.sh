#!/usr/bin/env bash
# Start-up of the window with eight endpoints on a private sound server
# (seven tone sources and the demo output recorded in loopback), on Xvfb:
# from just before the process starts to the window exposed on the display
# (tests/app/tool_app_startup.cpp, which is the program's main with a clock).
# Prints every run and the median. Target: at most 0.5 s.
# Usage: bench/app_startup.sh [build folder]   (default: build); RUNS=9
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${VOCATRA_BUILD_DIR:-build}}
TOOL=$BUILD/tests/app/app_tool_app_startup
[ -x "$TOOL" ] || { echo "build it first: cmake --build $BUILD --target app_tool_app_startup" >&2; exit 2; }
RUNS=${RUNS:-9}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-startup-XXXXXX")
XVFB=""
cleanup() {
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null || true
  src/app/tools/demo-sound-server.sh stop "$WORK/pulse" || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PULSE_SERVER=$(src/app/tools/demo-sound-server.sh start "$WORK/pulse" 7)
export PULSE_SERVER
N=120
while [ -e "/tmp/.X11-unix/X$N" ] || [ -e "/tmp/.X$N-lock" ]; do N=$((N + 1)); done
setsid Xvfb ":$N" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$N" ] && break; sleep 0.1; done
export DISPLAY=":$N" QT_QPA_PLATFORM=xcb HOME="$WORK/home"
mkdir -p "$HOME"
cp "$TOOL" "$WORK/kelto-startup"  # its settings and logs stay in the temp folder

# One unmeasured run warms the page cache and the server's streams.
VOCATRA_BENCH_T0=$(date +%s%N) "$WORK/kelto-startup" >/dev/null 2>&1 || true
times=()
for ((i = 0; i < RUNS; i++)); do
  out=$(VOCATRA_BENCH_T0=$(date +%s%N) "$WORK/kelto-startup" 2>/dev/null)
  echo "run $((i + 1)): $out"
  times+=("${out%% ms*}")
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
echo "start-up to a shown window, eight endpoints: median $median ms over $RUNS runs (target <= 500 ms)"
