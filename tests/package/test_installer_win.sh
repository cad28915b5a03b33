#!/usr/bin/env bash
# The Windows installer under Wine, from the user's side:
#
#   test_installer_win.sh --build-dir DIR --endpoint-tool EXE
#
# Run by ctest through tests/wasapi/with-pulse-server, whose private sound
# server has the tone sinks that VOCATRA_TEST_TONES describes. In the build
# folder's Wine prefix (the one scripts/wine-run picks):
#   1. scripts/package-windows makes the installer from the build;
#   2. setup.exe /S installs into Program Files; every file of the program
#      folder is there byte for byte, with the uninstaller, the Start-menu
#      entry and the uninstall key with its values;
#   3. the installed kelto-vocatra-host.exe starts the installed program and
#      drives it through one recording of two tone monitors (ticked in the
#      program's Settings.ini beside it) into a folder with a Cyrillic name;
#      each WAV file holds its tone at 44.1 kHz, 16 bits, and the settings and
#      log went beside the program;
#   4. Uninstall.exe /S removes the program folder, the entry and the key,
#      and leaves the recordings;
#   5. /D= installs into another folder (Cyrillic, outside Program Files);
#      the uninstaller takes its own files out of it and leaves a file of the
#      user's there, and with it the folder.
# The Wine server of the prefix is stopped at the end when this test started
# it; the program is ended however the test ends; the sound server is
# with-pulse-server's to stop.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=
TOOL=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) BUILD=$(realpath -m "$2"); shift ;;
    --endpoint-tool) TOOL=$(realpath -m "$2"); shift ;;
    *) echo "test_installer_win.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$BUILD" ] || [ -z "$TOOL" ]; then echo "usage: test_installer_win.sh --build-dir DIR --endpoint-tool EXE" >&2; exit 2; fi
if [ -z "${VOCATRA_TEST_TONES:-}" ]; then
  echo "test_installer_win.sh: no tone sinks; run it through tests/wasapi/with-pulse-server (ctest does)" >&2
  exit 1
fi

export VOCATRA_WINEPREFIX=${VOCATRA_WINEPREFIX:-$BUILD/wine-prefix}
export WINEPREFIX=$VOCATRA_WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# Wine reads the command line's Cyrillic as the locale's characters.
export LC_ALL=C.UTF-8
WINE_RUN=$SRC/scripts/wine-run
DRIVE=$WINEPREFIX/drive_c

PRODUCT="Kelto Vocatra"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KeltoVocatra'
SHORTCUT="$DRIVE/ProgramData/Microsoft/Windows/Start Menu/Programs/$PRODUCT.lnk"
DEFAULT_WIN="C:\\Program Files\\$PRODUCT"
DEFAULT_DIR="$DRIVE/Program Files/$PRODUCT"
OTHER_WIN='C:\Программы\KeltoVocatra'
OTHER_DIR="$DRIVE/Программы/KeltoVocatra"
RECORDS_WIN='C:\vocatra-installer-test\записи'
RECORDS_DIR="$DRIVE/vocatra-installer-test/записи"

WORK=$(mktemp -d "$BUILD/installer-test-XXXXXX")
LOG=$WORK/wine.log
: >"$LOG"
step() { echo "== $*"; }
failures=0
check() {  # check DESCRIPTION COMMAND...: one check, reported either way
  local what=$1
  shift
  if "$@"; then
    echo "   ok: $what"
  else
    echo "   FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
die() {
  echo "test_installer_win.sh: $*" >&2
  exit 1
}
# Wine programs write into a log, never into ctest's pipe: Wine's services,
# started by the first program of a fresh server, would hold it open.
wine_quiet() { "$WINE_RUN" "$@" </dev/null >>"$LOG" 2>&1; }

# Whether the prefix's Wine server answers on its socket (a server killed
# outright leaves a socket nobody listens on).
server_socket() {
  local dev ino base
  base=/tmp/.wine-$(id -u)
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  # Debian's Wine keeps its server folder's name in the prefix.
  if [ -f "$WINEPREFIX/wineserver" ]; then base=/tmp/$(cat "$WINEPREFIX/wineserver"); fi
  printf '%s/server-%x-%x/socket\n' "$base" "$dev" "$ino"
}
server_running() {
  local s
  s=$(server_socket) || return 1
  [ -S "$s" ] && python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$s" 2>/dev/null
}
OWN_SERVER=1
if server_running; then OWN_SERVER=0; fi

HOST_PID=
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$HOST_PID" ] && kill -0 "$HOST_PID" 2>/dev/null; then
    # Without its host the recorder ends by itself within its 10 s watch.
    kill -TERM "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
  fi
  if [ $OWN_SERVER -eq 1 ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  elif [ -x "$DEFAULT_DIR/kelto-vocatra-host.exe" ]; then
    # A recorder left by a failed step, seen through the shared server.
    for _ in $(seq 30); do
      "$WINE_RUN" "$DEFAULT_WIN\\kelto-vocatra-host.exe" list </dev/null >/dev/null 2>&1 || break
      sleep 0.5
    done
  fi
  if [ "$status" -eq 0 ]; then
    rm -rf "$WORK"
  else
    echo "(Wine's output: $LOG)" >&2
  fi
  rm -rf "$DRIVE/vocatra-installer-test" "$DRIVE/Программы"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Folders to be gone: the uninstaller copies itself away and returns at once,
# then removes the files.
wait_gone() {
  local path
  for _ in $(seq 120); do
    local left=0
    for path in "$@"; do [ -e "$path" ] && left=1; done
    [ $left -eq 0 ] && return 0
    sleep 0.5
  done
  return 1
}

uninstall_key_values() {  # NAME<TAB>VALUE lines of the uninstall key's strings, or nothing
  # Exported into a file (UTF-16): through the console's code page Cyrillic
  # would not come out whole.
  local file=$WORK/key.reg
  rm -f "$file"
  "$WINE_RUN" reg export "$UNINSTALL_KEY" "Z:${file//\//\\}" /y </dev/null >>"$LOG" 2>&1 || return 0
  python3 - "$file" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding='utf-16').read()
for name, value in re.findall(r'^"([^"]*)"="((?:[^"\\]|\\.)*)"$', text, re.M):
    print(name + '\t' + re.sub(r'\\(.)', r'\1', value))
EOF
}
key_value() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' <<<"$KEY"; }

shortcut_targets() {  # the .lnk file names FILE (in its ANSI or its UTF-16 strings)
  python3 - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
name = sys.argv[2]
sys.exit(0 if name.encode() in data or name.encode('utf-16-le') in data else 1)
EOF
}

# The tones that with-pulse-server feeds, "description:rate:channels:hertz:peak".
IFS=';' read -r -a TONES <<<"$VOCATRA_TEST_TONES"
[ ${#TONES[@]} -ge 2 ] || die "two tone sinks expected, VOCATRA_TEST_TONES is '$VOCATRA_TEST_TONES'"
TONES=("${TONES[@]:0:2}")

# --- 1. the installer ------------------------------------------------------------
step "scripts/package-windows"
SETUP=$BUILD/kelto-vocatra-setup.exe
"$SRC/scripts/package-windows" --build-dir "$BUILD" --out "$SETUP" >"$WORK/package.log" 2>&1 ||
  { cat "$WORK/package.log" >&2; die "scripts/package-windows failed"; }
sed 's/^/   /' "$WORK/package.log"
STAGE=$BUILD/package-windows/stage
VERSION=$(sed -n 's/^version=//p' "$BUILD/package-windows.txt")
mapfile -t STAGED < <(cd "$STAGE" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)

# The prefix (made on first use), and no installation left by an earlier run.
wine_quiet cmd /c exit || true
for dir in "$DEFAULT_DIR" "$OTHER_DIR"; do
  if [ -f "$dir/Uninstall.exe" ]; then
    wine_quiet "$dir/Uninstall.exe" /S || true
    wait_gone "$dir/Uninstall.exe" || true
  fi
  rm -rf "$dir"
done
rm -rf "$DRIVE/vocatra-installer-test" "$DRIVE/Программы" "$SHORTCUT"
# A key left behind would also choose the installer's folder (InstallDirRegKey).
wine_quiet reg delete "$UNINSTALL_KEY" /f || true

installed_exactly() {  # installed_exactly DIR: the staged files, byte for byte, and Uninstall.exe
  local dir=$1 f
  for f in "${STAGED[@]}"; do
    cmp -s "$STAGE/$f" "$dir/$f" || { echo "   $dir/$f differs from the program folder or is missing" >&2; return 1; }
  done
  [ -s "$dir/Uninstall.exe" ] || { echo "   no $dir/Uninstall.exe" >&2; return 1; }
}
no_installed_file_left() {  # no_installed_file_left DIR
  local dir=$1 f
  for f in "${STAGED[@]}" Uninstall.exe Settings.ini Vocatra.Log; do
    [ ! -e "$dir/$f" ] || { echo "   $dir/$f is still there" >&2; return 1; }
  done
}

# --- 2. silent install, default folder ------------------------------------------
step "$(basename "$SETUP") /S"
T0=$(date +%s.%N)
wine_quiet "$SETUP" /S || die "the installer failed (exit $?)"
echo "   installed in $(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$T0" "$(date +%s.%N)") s;" \
     "installer $(du -k "$SETUP" | cut -f1) KiB, program folder ${#STAGED[@]} files, $(du -sk "$DEFAULT_DIR" | cut -f1) KiB"
check "every file of the program folder is in $DEFAULT_DIR, byte for byte, with Uninstall.exe" installed_exactly "$DEFAULT_DIR"
check "the Start-menu entry names the installed program" shortcut_targets "$SHORTCUT" 'kelto-vocatra.exe'
KEY=$(uninstall_key_values)
check "the uninstall key has DisplayName \"$PRODUCT\"" test "$(key_value DisplayName)" = "$PRODUCT"
check "the uninstall key has DisplayVersion $VERSION" test "$(key_value DisplayVersion)" = "$VERSION"
check "the uninstall key has Publisher Brenwick" test "$(key_value Publisher)" = "Brenwick"
check "UninstallString runs the installed Uninstall.exe" \
  test "$(key_value UninstallString)" = '"C:\Program Files\Kelto Vocatra\Uninstall.exe"'
check "QuietUninstallString runs it with /S" \
  test "$(key_value QuietUninstallString)" = '"C:\Program Files\Kelto Vocatra\Uninstall.exe" /S'

# --- 3. one recording by the installed host tool and program ---------------------
step "one recording: the installed kelto-vocatra-host.exe drives the installed program"
names=()
for t in "${TONES[@]}"; do names+=("Monitor of ${t%%:*}"); done
"$WINE_RUN" "$TOOL" "${names[@]}" </dev/null >"$WORK/ids.txt" 2>>"$LOG" ||
  { cat "$LOG" >&2; die "the tone monitors are not listed as capture endpoints"; }
mapfile -t IDS < <(tr -d '\r' <"$WORK/ids.txt")
[ ${#IDS[@]} -eq 2 ] || die "expected two endpoint IDs, got: ${IDS[*]}"
# Ticked as the window saves them, in the program's folder.
printf '[Settings]\r\nCheckedDevices=%s\t%s\t\r\n' "${IDS[0]}" "${IDS[1]}" >"$DEFAULT_DIR/Settings.ini"
mkdir -p "$RECORDS_DIR"

# The host reads each answer before it goes on; the recording runs 4 s.
# Through named pipes rather than a coprocess: bash drops a coprocess's
# variables (its pid and descriptors) as soon as it has ended, which the tool
# does right after answering quit.
mkfifo "$WORK/to-host" "$WORK/from-host"
"$WINE_RUN" "$DEFAULT_WIN\\kelto-vocatra-host.exe" --timeout 60 run installer-test \
  <"$WORK/to-host" >"$WORK/from-host" 2>>"$LOG" &
HOST_PID=$!
# In the order the tool's side opens them: each open waits for the other end.
exec {TO_HOST}>"$WORK/to-host" {FROM_HOST}<"$WORK/from-host"
ANSWERS=()
ask() {
  local answer
  echo "$1" >&"$TO_HOST"
  if ! read -r -t 90 answer <&"$FROM_HOST"; then
    die "no answer to \"$1\" within 90 s"
  fi
  ANSWERS+=("${answer%$'\r'}")
}
ask "version"
ask "start $RECORDS_WIN\\take"
sleep 4
ask "stop"
ask "quit"
exec {TO_HOST}>&-
HOST_EXIT=0
wait "$HOST_PID" || HOST_EXIT=$?
HOST_PID=
exec {FROM_HOST}<&-
RESULT="$RECORDS_WIN\\take_1.wav:_2"
check "the host tool ends with exit code 0" test "$HOST_EXIT" -eq 0
check "the answers are 202, 0, $RESULT, 0 (got: ${ANSWERS[*]})" \
  test "${ANSWERS[*]}" = "202 0 $RESULT 0"
check "the program kept its settings beside itself" test -s "$DEFAULT_DIR/Settings.ini"
check "the program kept its log beside itself" test -s "$DEFAULT_DIR/Vocatra.Log"
check_tones() {
  python3 - "$RECORDS_DIR/take_1.wav" "$RECORDS_DIR/take_2.wav" "${TONES[@]}" <<'EOF'
import statistics, struct, sys, wave
files, tones = sys.argv[1:3], sys.argv[3:]
expected = []
for t in tones:
    desc, rate, channels, hertz, peak = t.split(':')
    expected.append((desc, min(2, int(channels)), float(hertz), float(peak)))
found = []
ok = True
for name in files:
    try:
        w = wave.open(name)
    except Exception as e:
        print(f"   {name}: {e}")
        ok = False
        continue
    ch, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    data = w.readframes(n)
    x = struct.unpack(f'<{len(data) // 2}h', data) if width == 2 else ()
    seconds = n / rate if rate else 0
    # Frequency and peak of the first channel as medians over 100 ms windows
    # from the first 100 ms on.
    win = rate // 10 or 1
    hz, pk = [], []
    for a in range(win, n - win + 1, win):
        s = [x[(a + i) * ch] / 32768 for i in range(win)]
        crossings = sum(1 for i in range(1, win) if (s[i - 1] < 0) != (s[i] < 0))
        hz.append(crossings / 2 / (win / rate))
        pk.append(max(abs(v) for v in s))
    tone = (statistics.median(hz), statistics.median(pk)) if hz else (0, 0)
    print(f"   {name}: {ch} channel(s), {8 * width} bits, {rate} Hz, {seconds:.2f} s, {tone[0]:.0f} Hz, peak {tone[1]:.3f}")
    found.append((ch, width, rate, seconds, tone))
if len(found) != len(expected):
    sys.exit(1)
# The files come in the order of the program's endpoint list: any order.
for desc, ch, hertz, peak in expected:
    match = [f for f in found if abs(f[4][0] - hertz) <= 0.02 * hertz]
    if len(match) != 1:
        print(f"   no single file holds the {hertz:.0f} Hz tone of {desc}")
        ok = False
        continue
    fch, width, rate, seconds, (fhz, fpk) = match[0]
    good = fch == ch and width == 2 and rate == 44100 and seconds >= 3.0 and abs(fpk - peak) <= 0.1 * peak
    if not good:
        print(f"   the {desc} file: expected {ch} channel(s), 16 bits, 44100 Hz, at least 3 s, peak {peak}")
    ok = ok and good
sys.exit(0 if ok else 1)
EOF
}
check "take_1.wav and take_2.wav hold the two tones, 16-bit 44.1 kHz, at least 3 s" check_tones

# --- 4. silent uninstall -------------------------------------------------------------
step "Uninstall.exe /S"
wine_quiet "$DEFAULT_WIN\\Uninstall.exe" /S || die "the uninstaller failed (exit $?)"
check "the program folder is gone" wait_gone "$DEFAULT_DIR"
check "the Start-menu entry is gone" test ! -e "$SHORTCUT"
check "the uninstall key is gone" test -z "$(uninstall_key_values)"
check "the recordings are still there" test -s "$RECORDS_DIR/take_1.wav" -a -s "$RECORDS_DIR/take_2.wav"

# --- 5. another folder, with a file of the user's in it -------------------------------
step "$(basename "$SETUP") /S /D=$OTHER_WIN"
wine_quiet "$SETUP" /S "/D=$OTHER_WIN" || die "the installer failed (exit $?)"
check "every file of the program folder is in $OTHER_DIR" installed_exactly "$OTHER_DIR"
check "the uninstall key names that folder" \
  test "$(KEY=$(uninstall_key_values); key_value QuietUninstallString)" = "\"$OTHER_WIN\\Uninstall.exe\" /S"
mkdir -p "$OTHER_DIR/записи"
USER_FILE=$OTHER_DIR/записи/мой.txt
echo "не удалять" >"$USER_FILE"
printf '[Settings]\r\n' >"$OTHER_DIR/Settings.ini"
wine_quiet "$OTHER_WIN\\Uninstall.exe" /S || die "the uninstaller failed (exit $?)"
check "the uninstaller has finished" wait_gone "$OTHER_DIR/Uninstall.exe"
check "no installed file, settings or log is left in $OTHER_DIR" no_installed_file_left "$OTHER_DIR"
check "no installed folder is left" test ! -e "$OTHER_DIR/help" -a ! -e "$OTHER_DIR/platforms"
check "the user's file is still there, unchanged" test "$(cat "$USER_FILE" 2>/dev/null)" = "не удалять"
check "the uninstall key is gone" test -z "$(uninstall_key_values)"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) FAILED" >&2
  exit 1
fi
echo "== the installer installs, the installed program records, the uninstaller removes what it installed"
