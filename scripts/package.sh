#!/usr/bin/env bash
# Builds the Debian package velmora_<version>_amd64.deb into the current
# directory (or into DIR): a Release build without tests (build-pkg/), then
# CPack's DEB generator with Depends computed by dpkg-shlibdeps.
#
#   scripts/package.sh [DIR]
#   apt install ./velmora_*.deb     (or: dpkg -i velmora_*.deb)
set -euo pipefail
out=$(realpath "${1:-.}")
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/setup.sh packages
scripts/setup.sh npm
scripts/setup.sh build build-pkg Release -DVELMORA_TESTS=OFF
rm -rf build-pkg/package
cpack --config build-pkg/CPackConfig.cmake -G DEB -B build-pkg/package >/dev/null
for deb in build-pkg/package/velmora_*.deb; do
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
