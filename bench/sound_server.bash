# A private sound server for the benchmark scripts; sourced by them, not run.
#
#   start_sound_server DIR   # DIR/daemon.pa holds the modules to load; the
#                            # script adds the native socket last
#
# Sets SERVER_PID, exports PULSE_SERVER, and stops the daemon and removes DIR
# when the script exits.
start_sound_server() {
  local dir=$1
  echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1" >>"$dir/daemon.pa"
  env HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" XDG_CONFIG_HOME="$dir/config" \
      PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --realtime=no \
      --high-priority=no --no-cpu-limit=yes --log-target=stderr -F "$dir/daemon.pa" 2>"$dir/daemon.log" &
  SERVER_PID=$!
  SOUND_SERVER_DIR=$dir
  trap stop_sound_server EXIT
  export PULSE_SERVER="unix:$dir/native"
  for _ in $(seq 150); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { echo "pulseaudio did not start:" >&2; cat "$dir/daemon.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "pulseaudio does not answer" >&2
  exit 1
}

stop_sound_server() {
  if [ -n "${SERVER_PID:-}" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$SOUND_SERVER_DIR"
}
