#!/usr/bin/env bash
# Installs every Debian package the desk, the updater and their tests need.
# Packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-websockets-dev qt6-multimedia-dev libqt6opengl6-dev libgl-dev
  qt6-qpa-plugins libqt6multimedia6 qml6-module-qtquick
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libzip-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth fonts-noto-cjk imagemagick
  clang libclang-rt-14-dev ccache
  libsqlite3-dev sqlite3 libxlsxwriter-dev qt6-charts-dev
  libpq-dev postgresql clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
