# Sourced by scripts/test and scripts/run: the Debian 12 packages that the
# build, the tests and the program need, and the one way to install them.

VOCATRA_PACKAGES=(
  # build
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # the engine's Windows syntax pass (scripts/check-portable)
  g++-mingw-w64-x86-64-posix
  # audio libraries and tools
  libsoxr-dev libmp3lame-dev libmpg123-dev
  sox libsox-fmt-mp3 lame mpg123
  # sound server
  pulseaudio pulseaudio-utils libpulse-dev
  # window
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools libgl-dev
  qt6-qpa-plugins libqt6multimedia6 qt6-multimedia-dev
  xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 fonts-dejavu-core
  # PipeWire with its PulseAudio service, for the end-to-end test beside
  # PulseAudio; installed without recommends, so pipewire-alsa (which would
  # remove pulseaudio) stays out
  pipewire wireplumber pipewire-pulse
  # the installed tree's checks and the Debian package (dpkg-shlibdeps, file)
  desktop-file-utils appstream dpkg-dev file
)

# Prints the packages of VOCATRA_PACKAGES that are not installed.
vocatra_missing_packages() {
  local p missing=()
  for p in "${VOCATRA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# Installs what is missing: directly as root, through sudo otherwise, or
# prints the one command to run when neither is possible.
vocatra_install_deps() {
  local missing
  missing=$(vocatra_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing: $missing"
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
  if [ "$(id -u)" -eq 0 ]; then
    "${apt[@]}" update -qq && "${apt[@]}" install -y -qq --no-install-recommends $missing
  elif command -v sudo >/dev/null 2>&1; then
    sudo "${apt[@]}" update -qq && sudo "${apt[@]}" install -y -qq --no-install-recommends $missing
  else
    echo "Missing packages and no sudo. Run as root:" >&2
    echo "  apt-get install -y --no-install-recommends $missing" >&2
    return 1
  fi
}
