#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows into PREFIX from Debian's own qt6-base source, cross-compiled
# with MinGW-w64 and Debian's Qt host tools (moc, rcc, uic of qt6-base-dev-tools): Core, Gui,
# Widgets and Network, shared; no D-Bus, SQL, concurrent, print support, OpenSSL or tablet events
# (Debian's +dfsg source has no wintab header); the bundled image, font and regular expression
# libraries. Desktop OpenGL stays on: the windows platform plugin of 6.4.2 does not build without
# it. About an hour on two processors. Run by scripts/build-qt-windows.sh when no prebuilt copy is
# at hand.
#
#   windows/build-qt-mingw.sh PREFIX
set -euo pipefail
prefix=${1:?usage: build-qt-mingw.sh PREFIX}
toolchain="$(cd "$(dirname "$0")" && pwd)/mingw-w64.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev qt6-base-dev qt6-base-dev-tools cmake ninja-build dpkg-dev
sources=/etc/apt/sources.list.d/kestrin-qt-source.sources
printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
  $sudo tee "$sources" > /dev/null
$sudo apt-get update -qq
(cd "$work" && apt-get source --download-only -qq qt6-base)
$sudo rm -f "$sources"
tar -xf "$work"/qt6-base_6.4.2+dfsg.orig.tar.xz -C "$work"
cmake -G Ninja -S "$work/qtbase-everywhere-src-6.4.2" -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DBUILD_SHARED_LIBS=ON \
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF -DFEATURE_tabletevent=OFF \
  -DINPUT_libjpeg=qt -DINPUT_libpng=qt -DINPUT_pcre=qt -DINPUT_freetype=qt -DINPUT_harfbuzz=qt
cmake --build "$work/build" --parallel "$(nproc)"
cmake --install "$work/build"
