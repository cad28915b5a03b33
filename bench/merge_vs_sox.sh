#!/usr/bin/env bash
# Merges two 10-minute 44100 Hz stereo 16-bit WAV files with MergeWavFiles
# (bench/tool_merge) and with sox's mixer set to the same plain saturating sum
# (no attenuation, no dither), checks that both hold the same samples, and
# prints the time ratio and our throughput against the I/O floor.
# Usage: bench/merge_vs_sox.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${VOCATRA_BUILD_DIR:-build}}
TOOL=$BUILD/bench/tool_merge
[ -x "$TOOL" ] || { echo "build tool_merge first: cmake --build $BUILD --target tool_merge" >&2; exit 2; }
RUNS=${RUNS:-5}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-merge-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Loud enough that the sum clips now and then, so saturation is compared too.
sox -n -r 44100 -c 2 -b 16 "$WORK/a.wav" synth 600 sine 440 sine 660 vol 0.7 2>/dev/null
sox -n -r 44100 -c 2 -b 16 "$WORK/b.wav" synth 600 pinknoise vol 0.7 2>/dev/null
cat "$WORK/a.wav" "$WORK/b.wav" > /dev/null  # both in the page cache

. bench/timing.bash

ours=$(best "$WORK/ours.wav" "$TOOL" "$WORK/ours.wav" "$WORK/a.wav" "$WORK/b.wav")
theirs=$(best "$WORK/sox.wav" sox -D -m -v 1 "$WORK/a.wav" -v 1 "$WORK/b.wav" "$WORK/sox.wav")
floor=$(best "$WORK/copy.wav" "$TOOL" --copy "$WORK/copy.wav" "$WORK/a.wav" "$WORK/b.wav")

# Both outputs, as raw 16-bit samples, must be identical.
sox -D "$WORK/ours.wav" -t raw -e signed -b 16 "$WORK/ours.raw"
sox -D "$WORK/sox.wav" -t raw -e signed -b 16 "$WORK/sox.raw"
clipped=$(sox -D -m -v 1 "$WORK/a.wav" -v 1 "$WORK/b.wav" "$WORK/sox.wav" 2>&1 | grep -o 'output clipped [0-9]*' | grep -o '[0-9]*$' || echo 0)
if cmp -s "$WORK/ours.raw" "$WORK/sox.raw"; then same=yes; else same=NO; fi

in_bytes=$(( $(stat -c %s "$WORK/a.wav") + $(stat -c %s "$WORK/b.wav") ))
out_bytes=$(stat -c %s "$WORK/ours.wav")
mb() { echo "scale=1; ($in_bytes + $out_bytes) * 1000000000 / $1 / 1048576" | bc; }
ms() { echo "scale=1; $1 / 1000000" | bc; }

echo "inputs: 2 x 10 min stereo 16-bit 44100 Hz ($((in_bytes / 1048576)) MiB), output $((out_bytes / 1048576)) MiB, best of $RUNS"
echo "MergeWavFiles:   $(ms "$ours") ms  ($(mb "$ours") MiB/s read+written)"
echo "sox -m:          $(ms "$theirs") ms"
echo "I/O floor (cat): $(ms "$floor") ms  ($(mb "$floor") MiB/s)"
echo "ratio ours/sox:  $(echo "scale=3; $ours / $theirs" | bc)  (target <= 0.5)"
echo "ours/I-O floor:  $(echo "scale=2; $ours / $floor" | bc)"
echo "same samples:    $same (sox reports $clipped clipped output samples)"
[ "$same" = yes ]
