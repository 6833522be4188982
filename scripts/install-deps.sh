#!/usr/bin/env bash
# Installs the Debian packages that Kestrin needs to build, test and run, when they are missing.
# Non-interactive and idempotent; uses sudo only when not run as root. With --windows, those of the
# Windows build and its tests under Wine instead (scripts/windows-tests.sh).
set -euo pipefail

packages=(cmake ninja-build g++ qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev
  # the SQLite and PostgreSQL drivers of Qt SQL: kestrin-station's records and spool
  libqt6sql6-sqlite libqt6sql6-psql
  # libpq's own interface: the station cuts a database connection that hangs through its socket
  libpq-dev pkg-config
  # the PostgreSQL server that the tests and the benchmark of records in a database start on their own
  postgresql
  # the certificate authority of the test of records over TLS
  openssl
  # OpenSSL's libcrypto, which checks a release's signature; ssh-keygen, which the release's tests
  # and the station demo sign releases with
  libssl-dev openssh-client
  # the free faces that stand in for the layout's Windows fonts, the face of Qt's default font;
  # fontconfig, which finds them
  fonts-liberation fonts-comic-neue fonts-dejavu-core libfontconfig-dev
  # building and checking the Debian package
  dpkg-dev file desktop-file-utils man-db lintian
  # what the example hooks run, which their tests run: curl posts a record, jq reads one
  curl jq
  # the CPU hog of scripts/stress-tests.sh
  stress-ng
  # the browser the report's test renders the page in, headless
  chromium
  # the fuzz targets: clang with its libFuzzer runtime
  clang libclang-rt-14-dev
  # the check that the sources keep the project's layout
  clang-format
  # the compiler cache that scripts/test.sh builds through
  ccache
  # the editors' engines that the .sld syntax definitions are tested with
  vim-nox libkf5syntaxhighlighting-tools shared-mime-info)

if [ "${1:-}" = --windows ]; then
  # MinGW-w64 with POSIX threads, Wine, GoogleTest's source to build it for Windows, and Debian's
  # Qt host tools (moc, rcc), which the Windows build runs
  packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest cmake ninja-build xz-utils qt6-base-dev
    # the installer's maker
    nsis)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
