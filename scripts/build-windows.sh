#!/usr/bin/env bash
# Builds kestrin.exe for 64-bit Windows and its installer, from a clean checkout, in one command:
#
#   scripts/build-windows.sh      ->  build-windows/kestrin.exe
#                                     build-windows/kestrin-VERSION-setup.exe
#
# The packages come first (scripts/install-deps.sh --windows), then the Qt for Windows
# (scripts/build-qt-windows.sh: the shared prebuilt copy, or built from Debian's source), the
# build in build-windows/ with MinGW-w64, and the installer: the files of `cmake --install`, the
# DLLs that kestrin.exe and its Qt plugins need, found by reading their imports with MinGW's
# objdump (Windows' own DLLs are not shipped), and makensis with windows/kestrin.nsi.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
scripts/build-qt-windows.sh
qt=${KESTRIN_QT_WINDOWS:-$HOME/.cache/kestrin/qt6-mingw}
source scripts/suites.sh
source windows/mingw-dll-dirs.sh

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/windows/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_CXX_COMPILER_LAUNCHER="$compiler_launcher" > /dev/null
cmake --build build-windows -j "$(nproc)"

stage=build-windows/stage
rm -rf "$stage"
cmake --install build-windows --prefix "$stage" --strip > /dev/null

# The Qt plugins the program loads: its platforms (the screen, and offscreen for unattended runs),
# the JPEG reader of its splash picture, and the Windows style.
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll imageformats/qjpeg.dll \
  styles/qwindowsvistastyle.dll; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$stage/$plugin"
done

# The DLLs that the program and its plugins import, and those that these import in turn, from
# Qt's folder and MinGW's; what none of them holds belongs to Windows.
dll_dirs=("$qt/bin" "${mingw_dll_dirs[@]}")
imports_of() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
find_dll() {
  for dir in "${dll_dirs[@]}"; do
    found=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done
}
pending=("$stage/kestrin.exe" $(find "$stage" -mindepth 2 -name '*.dll'))
while [ ${#pending[@]} -gt 0 ]; do
  binary=${pending[0]}
  pending=("${pending[@]:1}")
  for dll in $(imports_of "$binary"); do
    [ -e "$stage/$dll" ] && continue
    source_dll=$(find_dll "$dll")
    [ -z "$source_dll" ] && continue
    cp "$source_dll" "$stage/$dll"
    pending+=("$stage/$dll")
  done
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/*/*.dll

version=$(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer=build-windows/kestrin-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/$installer" \
  windows/kestrin.nsi
echo "built $installer ($(du -h "$installer" | cut -f1)): kestrin.exe and $(ls "$stage"/*.dll | wc -l) DLLs"
