#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test the application.
# Safe to run again: apt only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libinsighttoolkit5-dev
  libniftiio-dev
  libalglib-dev
  qtbase5-dev libqt5opengl5-dev
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri mesa-utils
  xvfb xauth libx11-dev libxtst-dev
  libgtest-dev googletest
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
