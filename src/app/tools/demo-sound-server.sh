#!/usr/bin/env bash
# A private PulseAudio server with demonstration endpoints, for machines
# without a sound server (and for the start-up benchmark):
#   tone sources "Tone 440 Hz", "Tone 1000 Hz", ... (each a null sink fed by a
#   sine generator, its monitor offered as an ordinary capture source), and a
#   null output "Demo Output" with a 660 Hz tone playing into it, which the
#   program records in loopback.
#
#   demo-sound-server.sh start DIR [TONES]   starts it; prints the PULSE_SERVER value
#   demo-sound-server.sh stop DIR            stops it
#
# DIR is the server's own runtime folder (created; keep it short: the socket
# path must fit in 107 bytes). TONES is the number of tone sources (default 2).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [TONES]" >&2; exit 2; }

case "$cmd" in
start)
  tones=${3:-2}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  socket="$dir/native"
  freqs=(440 1000 550 770 880 330 1200 660 990 1320)
  {
    echo "load-module module-null-sink sink_name=demo_out rate=48000 channels=2 format=float32le sink_properties=\"device.description='Demo Output' device.product.name='Demo null output'\""
    echo "set-default-sink demo_out"
    echo "load-module module-sine sink=demo_out frequency=660"
    for ((i = 0; i < tones; i++)); do
      f=${freqs[$((i % ${#freqs[@]}))]}
      name="demo_tone_$((i + 1))"
      echo "load-module module-null-sink sink_name=${name}_feed rate=48000 channels=2 format=float32le sink_properties=\"device.description='Feed of ${name}'\""
      echo "load-module module-sine sink=${name}_feed frequency=$f"
      echo "load-module module-remap-source source_name=$name master=${name}_feed.monitor channels=2 channel_map=front-left,front-right master_channel_map=front-left,front-right source_properties=\"device.description='Tone $f Hz' device.product.name='Demo tone source'\""
    done
    [ "$tones" -gt 0 ] && echo "set-default-source demo_tone_1"
    # Last, so that a socket that answers means everything above is loaded.
    echo "load-module module-native-protocol-unix socket=$socket auth-anonymous=1"
  } > "$dir/daemon.pa"
  rm -f "$socket"
  HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" XDG_CONFIG_HOME="$dir/config" \
    PULSE_STATE_PATH="$dir/state" \
    setsid pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no \
      --realtime=no --high-priority=no --no-cpu-limit=yes --log-target=stderr \
      -F "$dir/daemon.pa" > "$dir/daemon.log" 2>&1 < /dev/null &
  echo $! > "$dir/daemon.pid"
  for _ in $(seq 1 150); do
    if pactl --server="unix:$socket" info > /dev/null 2>&1; then
      echo "unix:$socket"
      exit 0
    fi
    if ! kill -0 "$(cat "$dir/daemon.pid")" 2>/dev/null; then
      echo "demo-sound-server: pulseaudio did not start:" >&2
      cat "$dir/daemon.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "demo-sound-server: no answer from pulseaudio within 15 s" >&2
  exit 1
  ;;
stop)
  if [ -f "$dir/daemon.pid" ]; then
    pid=$(cat "$dir/daemon.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/daemon.pid"
  fi
  ;;
*)
  echo "usage: $0 start|stop DIR [TONES]" >&2
  exit 2
  ;;
esac
