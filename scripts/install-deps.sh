#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config dpkg-dev file
    qtbase5-dev qt6-base-dev
    libgtest-dev
    libburn-dev libudev-dev libudfread-dev zlib1g-dev libbz2-dev
    xorriso genisoimage udftools udfclient 7zip libarchive-tools
    bchunk iat nrg2iso ccd2iso mdf2iso dmg2img
    g++-mingw-w64-x86-64 wine64 doxygen
    xvfb fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
