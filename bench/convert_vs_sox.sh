#!/usr/bin/env bash
# Converts a 10-minute 48000 Hz stereo float WAV (a 1 kHz tone at -1 dBFS) to a
# 44100 Hz 16-bit stereo WAV twice: through TAudioConverter fed in 480-frame
# packets as the capture thread feeds it (bench/tool_convert), and with
# `sox in.wav -b 16 -r 44100 out.wav` (its default high-quality rate). Prints
# both whole-process times (best of $RUNS), their ratio, our speed in times
# real time, and the SINAD of the tone in both outputs.
# Usage: bench/convert_vs_sox.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${VOCATRA_BUILD_DIR:-build}}
TOOL=$BUILD/bench/tool_convert
[ -x "$TOOL" ] || { echo "build tool_convert first: cmake --build $BUILD --target tool_convert" >&2; exit 2; }
RUNS=${RUNS:-5}
SECONDS_OF_AUDIO=600

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-convert-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

sox -n -r 48000 -c 2 -e floating-point -b 32 "$WORK/in.wav" synth $SECONDS_OF_AUDIO sine 1000 gain -1 2>/dev/null
cat "$WORK/in.wav" > /dev/null  # in the page cache for both

. bench/timing.bash

ours=$(best "$WORK/ours.wav" "$TOOL" --rate 44100 --packet 480 "$WORK/ours.wav" "$WORK/in.wav")
theirs=$(best "$WORK/sox.wav" sox "$WORK/in.wav" -b 16 -r 44100 "$WORK/sox.wav")

ms() { echo "scale=1; $1 / 1000000" | bc; }
echo "input: $SECONDS_OF_AUDIO s, 48000 Hz stereo float ($(( $(stat -c %s "$WORK/in.wav") / 1048576 )) MiB) -> 44100 Hz 16-bit stereo, best of $RUNS"
echo "TAudioConverter: $(ms "$ours") ms  ($(echo "scale=0; $SECONDS_OF_AUDIO * 1000000000 / $ours" | bc) x real time)"
echo "sox:             $(ms "$theirs") ms  ($(echo "scale=0; $SECONDS_OF_AUDIO * 1000000000 / $theirs" | bc) x real time)"
echo "ratio ours/sox:  $(echo "scale=3; $ours / $theirs" | bc)  (target <= 0.8)"
echo "SINAD of the tone: ours $("$TOOL" --sinad 1000 "$WORK/ours.wav") dB, sox $("$TOOL" --sinad 1000 "$WORK/sox.wav") dB"
[ "$(echo "$ours * 10 <= $theirs * 8" | bc)" = 1 ]
