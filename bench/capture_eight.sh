#!/usr/bin/env bash
# Eight endpoints captured and recorded at once on a private sound server,
# against eight parecord processes recording the same sources to 44.1 kHz
# 16-bit WAV, one after the other in one run: the CPU time of each side (the
# recorder's process or the eight parecords) plus the sound server's over
# the same span, their ratio, and our peak memory per endpoint. Ours runs
# twice: with the levels read every 50 ms as the meters on the screen read
# them, and with nobody reading them (a hidden or minimised window), when
# the streams gather half-second fragments. parecord runs
# twice: as it comes (the server then sends two-second fragments), and asked
# for 50 ms fragments, the pace our meters need (about 20 updates a second).
#
#   bench/capture_eight.sh [build folder=build] [seconds=20]
#
# Starts its own pulseaudio (own runtime folder, -n with explicit modules, no
# autospawn) with eight 48000 Hz stereo tone sources and a null sink as the
# default output, runs tool_capture_eight against it, then the parecords,
# and stops it again. Both sides get a few seconds before they are measured
# (the server's null sinks change their pace for a new stream only at the end
# of the block they are in).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${VOCATRA_BUILD_DIR:-$ROOT/build}}
RECORD=${2:-20}
SETTLE=3
TOOL=$BUILD/bench/tool_capture_eight
if [ ! -x "$TOOL" ]; then
  echo "missing $TOOL: cmake --build $BUILD --target tool_capture_eight" >&2
  exit 1
fi
command -v parecord >/dev/null || { echo "parecord is not installed (pulseaudio-utils)" >&2; exit 1; }

DIR=$(mktemp -d "${TMPDIR:-/tmp}/vocatra-bench-XXXXXX")
RECORDERS=()
source "$ROOT/bench/tone_server.bash"
start_tone_server "$DIR"
cleanup() {
  for P in "${RECORDERS[@]}"; do kill "$P" 2>/dev/null || true; done
  stop_sound_server
}
trap cleanup EXIT
TICKS=$(getconf CLK_TCK)
# User and system CPU of processes, in clock ticks.
ticks() { local T=0 P; for P in "$@"; do T=$((T + $(awk '{print $14 + $15}' "/proc/$P/stat"))); done; echo "$T"; }

mkdir -p "$DIR/rec" "$DIR/parecord"
STATUS=0
echo "== Kelto Vocatra: eight endpoints, one recording of $RECORD s, the meters on the screen"
"$TOOL" "$RECORD" "$DIR/rec" 8 "$PID" meters | tee "$DIR/meters.out" || STATUS=$?
rm -f "$DIR"/rec/*.wav
echo
echo "== Kelto Vocatra: the same with no meter on the screen (hidden or minimised window)"
"$TOOL" "$RECORD" "$DIR/rec" 8 "$PID" | tee "$DIR/tool.out" || STATUS=$?
figure() { awk -v k="$1" '$1 == k {print $2}' "$2"; }
MINE=$(figure cpu-process "$DIR/meters.out"); MINE_SERVER=$(figure cpu-server "$DIR/meters.out")
MINE_WALL=$(figure wall "$DIR/meters.out")
OURS=$(figure cpu-process "$DIR/tool.out"); OURS_SERVER=$(figure cpu-server "$DIR/tool.out")
OURS_WALL=$(figure wall "$DIR/tool.out")

# Eight parecords for $RECORD s after $SETTLE s; prints "<process s> <server s> <wall s>".
parecords() {
  local i P P0 P1 S0 S1 T0 T1
  rm -f "$DIR"/parecord/*.wav
  for i in 1 2 3 4 5 6 7 8; do
    parecord "$@" --device="tone$i" --rate=44100 --format=s16le --channels=2 --file-format=wav \
      "$DIR/parecord/$i.wav" &
    RECORDERS+=($!)
  done
  sleep "$SETTLE"
  P0=$(ticks "${RECORDERS[@]}"); S0=$(ticks "$PID"); T0=$(date +%s%N)
  sleep "$RECORD"
  P1=$(ticks "${RECORDERS[@]}"); S1=$(ticks "$PID"); T1=$(date +%s%N)
  for P in "${RECORDERS[@]}"; do kill -INT "$P" 2>/dev/null || true; done
  for P in "${RECORDERS[@]}"; do wait "$P" 2>/dev/null || true; done
  RECORDERS=()
  ls -l "$DIR/parecord" | awk 'NR > 1 {n++; s += $5} END {printf "files %d (%.1f MB)\n", n, s / 1048576}' >&2
  awk -v p0="$P0" -v p1="$P1" -v s0="$S0" -v s1="$S1" -v t0="$T0" -v t1="$T1" -v hz="$TICKS" \
    'BEGIN { printf "%.3f %.3f %.3f\n", (p1 - p0) / hz, (s1 - s0) / hz, (t1 - t0) / 1e9 }'
}
echo
echo "== parecord x 8, the same sources to 44.1 kHz 16-bit stereo WAV, $RECORD s, as it comes"
read -r PA PS PW < <(parecords)
echo "== parecord x 8 again, asked for 50 ms fragments"
read -r QA QS QW < <(parecords --latency-msec=50)

awk -v mine="$MINE" -v mine_server="$MINE_SERVER" -v mw="$MINE_WALL" \
    -v ours="$OURS" -v ours_server="$OURS_SERVER" -v ow="$OURS_WALL" \
    -v pa="$PA" -v ps="$PS" -v pw="$PW" -v qa="$QA" -v qs="$QS" -v qw="$QW" 'BEGIN {
  # Per second of recording, so that spans of slightly different lengths compare.
  m = (mine + mine_server) / mw; o = (ours + ours_server) / ow; p = (pa + ps) / pw; q = (qa + qs) / qw
  printf "\n== side by side, CPU seconds per second of recording (all eight endpoints)\n"
  printf "%-30s %10s %10s %10s\n", "", "process", "server", "total"
  printf "%-30s %10.4f %10.4f %10.4f\n", "kelto-vocatra, meters shown", mine / mw, mine_server / mw, m
  printf "%-30s %10.4f %10.4f %10.4f\n", "kelto-vocatra, no meter shown", ours / ow, ours_server / ow, o
  printf "%-30s %10.4f %10.4f %10.4f\n", "parecord x 8 (as it comes)", pa / pw, ps / pw, p
  printf "%-30s %10.4f %10.4f %10.4f\n", "parecord x 8 (50 ms)", qa / qw, qs / qw, q
  printf "ratio ours / parecord, meters shown    %.2f (as it comes), %.2f (50 ms)\n", m / p, m / q
  printf "ratio ours / parecord, no meter shown  %.2f (as it comes), %.2f (50 ms)\n", o / p, o / q
  printf "over %.1f s: ours %.2f s + server %.2f s; parecord %.2f s + server %.2f s (as it comes)\n", \
    ow, ours, ours_server, pa * ow / pw, ps * ow / pw
}'
exit $STATUS
