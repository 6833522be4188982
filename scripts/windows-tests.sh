#!/usr/bin/env bash
# The Windows build's tests: builds kestrin.exe and its installer (scripts/build-windows.sh) and
# runs, under Wine, in a Wine prefix of the run's own that is removed at the end, the window-free
# unit tests and kestrin.exe end to end against the Linux build's unit simulator
# (windows/wine_run_test.sh). Says plainly that it skipped them when there is no Qt for Windows
# in KESTRIN_QT_WINDOWS (by default ~/.cache/kestrin/qt6-mingw, made by
# scripts/build-qt-windows.sh).
#
#   scripts/windows-tests.sh      (after the Linux build in build/, which it uses)
set -euo pipefail
cd "$(dirname "$0")/.."
qt=${KESTRIN_QT_WINDOWS:-$HOME/.cache/kestrin/qt6-mingw}
if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  echo "Windows tests skipped: no Qt for Windows in $qt (scripts/build-qt-windows.sh makes it)"
  exit 0
fi
started=$(date +%s)
scripts/build-windows.sh
source windows/mingw-dll-dirs.sh
for program in kestrin kestrin-unit-sim; do
  [ -x "build/$program" ] || cmake --build build --target "$program"
done

WINEPREFIX=$(mktemp -d)
# No .NET or HTML engine in the prefix: Wine would offer to download them.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i > /dev/null 2>&1
WINEPATH="$(winepath -w "$qt/bin")"
for dir in "${mingw_dll_dirs[@]}"; do WINEPATH+=";$(winepath -w "$dir")"; done
export WINEPATH
ctest --test-dir build-windows --output-on-failure
echo "Windows build and tests: $(($(date +%s) - started)) s"
