#!/usr/bin/env bash
# Makes Qt 6.4.2 for 64-bit Windows (MinGW-w64) ready in KESTRIN_QT_WINDOWS (by default
# ~/.cache/kestrin/qt6-mingw), where the Windows build looks for it: Core, Gui, Widgets and
# Network, the windows and offscreen platforms, built from Debian's own qt6-base source with
# Debian's host tools, so that kestrin.exe behaves as the Linux build does.
#
# When the prebuilt copy is at hand (../shared/qt6-mingw-6.4.2.tar.xz beside the checkout, or the
# file QT_WINDOWS_TARBALL names) it is unpacked, in about a second; otherwise
# windows/build-qt-mingw.sh builds the same there from `apt-get source qt6-base`, which takes about
# an hour on two processors. Does nothing when the folder already holds a Qt.
#
#   scripts/build-qt-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
target=${KESTRIN_QT_WINDOWS:-$HOME/.cache/kestrin/qt6-mingw}
tarball=${QT_WINDOWS_TARBALL:-../shared/qt6-mingw-6.4.2.tar.xz}

if [ -f "$target/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  echo "Qt for Windows: $target"
  exit 0
fi
mkdir -p "$target"
if [ -f "$tarball" ]; then
  tar -xJf "$tarball" -C "$target"
  echo "Qt for Windows unpacked into $target"
  exit 0
fi
echo "no prebuilt Qt for Windows ($tarball); building it from Debian's qt6-base source into" \
  "$target, which takes about an hour" >&2
exec windows/build-qt-mingw.sh "$target"
