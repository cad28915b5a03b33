# A private sound server with eight 48000 Hz stereo tone sources (tone1 ..
# tone8 at 350, 400, ... 700 Hz: null sinks fed by module-sine, their
# monitors remapped as sources) and a null sink as the default output;
# sourced by the scripts, not run. Needs DIR (a folder of the script's own).
# start_tone_server sets PID and exports PULSE_SERVER; stop it with
# `kill "$PID"`.

start_tone_server() {
  local STEREO="channels=2 channel_map=front-left,front-right" i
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
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$PID" 2>/dev/null || { echo "pulseaudio did not start:" >&2; cat "$DIR/daemon.log" >&2; return 1; }
    sleep 0.1
  done
  echo "pulseaudio did not answer" >&2
  return 1
}
