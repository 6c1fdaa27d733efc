#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the updater need.
# Only what is missing is installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-dev pkg-config ninja-build ccache python3 lld
  juce-modules-source
  libprotobuf-dev protobuf-compiler libprotoc-dev
  libzmq3-dev cppzmq-dev
  libpoco-dev
  libboost-dev libboost-thread-dev libboost-system-dev
  libsqlite3-dev
  libisal-dev
  libflatbuffers-dev flatbuffers-compiler
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  xvfb x11-apps x11-utils xdotool imagemagick
  fonts-roboto-unhinted fonts-noto-cjk
  iproute2 stress-ng
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
