#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kestrane
# need, when they are missing. Safe to run again; installs nothing that is there.
set -euo pipefail

# clang-format-14 checks the house style and clang-tidy-14 the code (both pinned, so
# that their verdict does not move with the machine). python3 draws the icons at
# build time; dpkg-dev (dpkg-shlibdeps) and file let CPack make the Debian package;
# desktop-file-utils checks its desktop entry; lintian checks the packages, and
# man-db the manual pages that the build makes.
# The Tango device server (tango/) is built when libtango-dev is there; its
# test drives it from Debian's Python with python3-tango.
packages=(cmake make g++ pkg-config clang-format-14 clang-tidy-14 qtbase5-dev qtbase5-dev-tools libqt5charts5-dev iputils-ping iproute2
    python3 dpkg-dev file desktop-file-utils lintian man-db libtango-dev python3-tango "$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
