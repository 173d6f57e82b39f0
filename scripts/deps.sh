#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need,
# only those that are missing. Usage: scripts/deps.sh [build|run|test]
set -euo pipefail
kind=${1:-test}

packages=(build-essential cmake ninja-build pkg-config ccache
          qt6-base-dev qt6-webengine-dev libjs-leaflet libgl-dev libmuparser-dev libexpat1-dev libjpeg-dev zlib1g-dev)
case "$kind" in
  test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils
                   python3 python3-intelhex python3-canmatrix python3-scipy python3-numpy octave
                   clang clang-format clang-tidy libclang-rt-14-dev xvfb xauth locales-all desktop-file-utils dbus-daemon) ;;
  run)  packages+=(libgtest-dev libgmock-dev libbenchmark-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
