#!/usr/bin/env bash
# Cross-builds the Windows build (build-windows/) with MinGW-w64 against the Qt for Windows in
# KESTRIN_QT_WINDOWS (by default ~/.cache/kestrin/qt6-mingw, made by scripts/build-qt-windows.sh)
# and runs its tests under Wine, in a Wine prefix of the run's own that is removed at the end.
# Says plainly that it skipped them when there is no Qt for Windows.
#
#   scripts/windows-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
qt=${KESTRIN_QT_WINDOWS:-$HOME/.cache/kestrin/qt6-mingw}
if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  echo "Windows tests skipped: no Qt for Windows in $qt (scripts/build-qt-windows.sh makes it)"
  exit 0
fi
source scripts/suites.sh
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/windows/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_CXX_COMPILER_LAUNCHER="$compiler_launcher"
cmake --build build-windows -j "$(nproc)"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i > /dev/null 2>&1
# The DLLs: Qt's, and MinGW's runtime (libgcc_s_seh-1, libstdc++-6, libwinpthread-1).
WINEPATH="$(winepath -w "$qt/bin");$(winepath -w /usr/lib/gcc/x86_64-w64-mingw32/12-posix)"
WINEPATH+=";$(winepath -w /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
ctest --test-dir build-windows --output-on-failure --timeout 600
