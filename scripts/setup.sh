#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Quiet and quick when everything is present. Recommended packages come too,
# as on the machines the tests were verified on (WebKit recommends its
# GStreamer and GL pieces).
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libsodium-dev libarchive-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libnotify-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick dbus dbus-x11 python3 python3-dbusmock
  minisign openssl ca-certificates fonts-dejavu-core nodejs gdb
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
