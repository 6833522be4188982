#!/usr/bin/env bash
# kestrin.exe end to end under Wine, against kestrin-unit-sim on pseudo-terminals that Wine
# shows as COM ports: an unattended run in automatic mode, as a production line runs it.
#
#   windows/wine_run_test.sh CASE KESTRIN_EXE UNIT_SIM LINUX_KESTRIN [INSTALLER]
#
# CASE is one of
#   demo      the demo's script passes, the unit keeps the image with the right checksum, and
#             the wire carries exactly the bytes that the Linux build sends for the same files;
#   refused   a unit that refuses loader mode: status 1 and the message that says so;
#   search    COM1 and COM2 silent, COM3 live: the start-up's search finds the unit on COM3;
#   stopped   Ctrl-C (SIGINT, which Wine hands the program as the console's CTRL_C_EVENT) while
#             the script waits for a unit fallen silent: the run ends at once as a failed one;
#   installed the installer (scripts/build-windows.sh) installs silently, and the installed
#             program, with no DLL folder of the build's on its path, runs the installed demo
#             to its pass; the uninstaller then leaves nothing behind.
#
# Needs WINEPREFIX (a prefix of the run's own: the COM ports are remapped in it) and WINEPATH
# (the Qt and MinGW DLLs). Every COM number from 1 to 16 is mapped, the unused ones to a path
# that does not exist, so Wine never opens a serial device of this machine.
set -euo pipefail
case_name=$1 kestrin_exe=$2 unit_sim=$3 linux_kestrin=$4 installer=${5:-}
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# start_unit NAME [SIM OPTIONS]: a simulated unit on $work/NAME.pty, its events in NAME.log and
# every byte it receives in NAME.wire.
start_unit() {
  local name=$1
  shift
  "$unit_sim" --pty "$work/$name.pty" --wire-log "$work/$name.wire" "$@" > "$work/$name.log" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do [ -e "$work/$name.pty" ] && return; sleep 0.05; done
  fail "the simulator did not make $work/$name.pty"
}

# map_ports NAME...: COM1 to the first unit's pseudo-terminal, COM2 to the second's, ...
map_ports() {
  local reg="$work/ports.reg" n=1 target
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n' > "$reg"
  for name in "$@"; do
    target=$(readlink -f "$work/$name.pty")
    printf '"COM%d"="%s"\n' "$n" "$target" >> "$reg"
    n=$((n + 1))
  done
  for ((; n <= 16; n++)); do printf '"COM%d"="/nonexistent/com%d"\n' "$n" "$n" >> "$reg"; done
  wine regedit /S "$(winepath -w "$reg")"
  wineserver -k # the ports are read as Wine starts
  wineserver -w
}

# run_kestrin: kestrin.exe unattended in $work/run; its journal in $work/journal, its exit
# status in $status.
run_kestrin() {
  set +e
  (cd "$work/run" && KESTRIN_UNATTENDED=1 timeout 180 wine "$kestrin_exe") > "$work/journal" 2>&1
  status=$?
  set -e
  tr -d '\r' < "$work/journal" > "$work/journal.lf" && mv "$work/journal.lf" "$work/journal"
}

expect_status() { [ "$status" = "$1" ] || { cat "$work/journal" >&2; fail "status $status, not $1"; }; }
expect_result() {
  local last
  last=$(grep -v '^status: ' "$work/journal" | tail -n 1)
  [ "$last" = "result: $1" ] || { cat "$work/journal" >&2; fail "last line '$last', not 'result: $1'"; }
}
expect_line() { grep -qxF -- "$1" "$work/journal" || { cat "$work/journal" >&2; fail "no line '$1'"; }; }
expect_wire() {
  [ "$(od -An -c "$work/$1.wire" | tr -s ' \n' ' ')" = "$(printf '%b' "$2" | od -An -c | tr -s ' \n' ' ')" ] ||
    fail "$1 received $(od -An -c "$work/$1.wire"), not $2"
}

mkdir "$work/run"
examples=$(dirname "$0")/../examples
cp -p "$examples/LoaderDefault.ini" "$examples/demo.sld" "$examples/demo-image.bin" "$work/run/"

case $case_name in
demo)
  start_unit com1 --save-dir "$work"
  map_ports com1
  run_kestrin
  expect_status 0
  expect_result pass
  expect_line "status: Established communication on COM 1"
  grep -q '^checksum ok ' "$work/com1.log" || fail "the unit did not take the image: $(cat "$work/com1.log")"
  cmp "$work/image-1.bin" "$examples/demo-image.bin" || fail "the unit kept other bytes"
  # The Linux build, on the same files, sends the same bytes.
  start_unit linux
  (cd "$work/run" && KESTRIN_UNATTENDED=1 KESTRIN_COM1="$work/linux.pty" QT_QPA_PLATFORM=offscreen \
    "$linux_kestrin") > "$work/linux-journal" 2>&1 || fail "the Linux build failed: $(cat "$work/linux-journal")"
  cmp "$work/com1.wire" "$work/linux.wire" || fail "the wire differs from the Linux build's"
  ;;
refused)
  start_unit com1 --normal-only
  map_ports com1
  run_kestrin
  expect_status 1
  expect_line "message: Error! Unit not in Loader Mode! Exiting script"
  expect_result "fail: Error! Unit not in Loader Mode! Exiting script"
  ;;
installed)
  [ -f "$installer" ] || fail "no installer $installer: scripts/build-windows.sh makes it"
  wine "$installer" /S '/D=C:\Kestrin'
  wineserver -w
  installed="$WINEPREFIX/drive_c/Kestrin"
  kestrin_exe="$installed/kestrin.exe"
  unset WINEPATH
  [ "$(wine "$kestrin_exe" --version | tr -d '\r')" = "$(cd "$work" && "$linux_kestrin" --version)" ] ||
    fail "the installed program's --version differs"
  rm -rf "$work/run" && cp -r "$installed/examples" "$work/run"
  start_unit com1
  map_ports com1
  run_kestrin
  expect_status 0
  expect_result pass
  wine "$installed/uninstall.exe" /S
  wineserver -w
  [ ! -e "$installed" ] || fail "the uninstaller left $(find "$installed")"
  ;;
stopped)
  start_unit com1 --quiet-after 1
  map_ports com1
  (cd "$work/run" && KESTRIN_UNATTENDED=1 exec wine "$kestrin_exe") > "$work/journal" 2>&1 &
  program=$!
  for _ in $(seq 300); do grep -q '^script: ' "$work/journal" && break; sleep 0.1; done
  grep -q '^script: ' "$work/journal" || fail "the script did not start: $(cat "$work/journal")"
  pkill -INT -f "^$kestrin_exe" || fail "no kestrin.exe to stop"
  set +e
  wait "$program"
  status=$?
  set -e
  tr -d '\r' < "$work/journal" > "$work/journal.lf" && mv "$work/journal.lf" "$work/journal"
  expect_status 1
  expect_result "fail: stopped by SIGINT"
  ;;
search)
  printf '_TC "LOADR^M"\n_FI\n' > "$work/run/demo.sld"
  start_unit com1 --silent
  start_unit com2 --silent
  start_unit com3
  map_ports com1 com2 com3
  run_kestrin
  expect_status 0
  expect_result pass
  expect_line "status: Established communication on COM 3"
  # Two probes a port: COM1 as configured, then the search: COM1, COM2, and COM3 answers.
  expect_wire com1 '\r\r\r\r'
  expect_wire com2 '\r\r'
  expect_wire com3 '\rLOADR\r'
  ;;
*)
  fail "no case $case_name"
  ;;
esac
echo "passed: $case_name"
