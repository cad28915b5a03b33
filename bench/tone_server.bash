# A private sound server with eight 48000 Hz stereo tone sources (tone1 ..
# tone8 at 350, 400, ... 700 Hz: null sinks fed by module-sine, their
# monitors remapped as sources) and a null sink as the default output;
# sourced by the scripts, not run.
#
#   start_tone_server DIR   # DIR: a fresh folder of the script's own
#
# Sets PID (and SERVER_PID), exports PULSE_SERVER; the server is stopped and
# DIR removed when the script exits (see sound_server.bash).
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.bash"

start_tone_server() {
  local dir=$1 STEREO="channels=2 channel_map=front-left,front-right" i
  {
    echo "load-module module-null-sink sink_name=out rate=48000 $STEREO format=float32le"
    echo "set-default-sink out"
    for i in 1 2 3 4 5 6 7 8; do
      echo "load-module module-null-sink sink_name=feed$i rate=48000 $STEREO format=float32le"
      echo "load-module module-sine sink=feed$i frequency=$((300 + 50 * i))"
      echo "load-module module-remap-source source_name=tone$i master=feed$i.monitor $STEREO" \
           "master_channel_map=front-left,front-right"
    done
  } >"$dir/daemon.pa"
  start_sound_server "$dir"
  PID=$SERVER_PID
}
