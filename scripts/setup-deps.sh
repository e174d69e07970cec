#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format-14
  qtbase5-dev qtbase5-dev-tools
  libssl-dev openssl zlib1g-dev
  xvfb xauth libxcb-damage0-dev
  libfreexl-dev python3-xlrd libreoffice-calc-nogui poppler-utils fonts-liberation
  libxlsxwriter-dev libzip-dev qtmultimedia5-dev libqt5multimedia5-plugins python3-openpyxl dbus-daemon
  libqt5sql5-sqlite libqt5charts5-dev libqt5printsupport5
  softhsm2 libp11-dev
  dpkg-dev lintian librsvg2-bin desktop-file-utils groff-base
  clang-14 libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
