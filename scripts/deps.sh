#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian packages the build, the tools and the tests need, or
# with arguments those packages instead. Runs apt-get only for what is
# missing; needs root for that.
#   scripts/deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libcli11-dev libcairo2-dev help2man nlohmann-json3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-tools
  python3 python3-dev pybind11-dev python3-numpy python3-pytest
  aom-tools dav1d
  python3-distributed python3-pandas
  chromium nodejs
)
# The report's browser test drives chromium with an npm package. A Node.js
# that brings its own npm (as some builds of nodejs do) needs no Debian npm,
# which would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(npm)
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages (run as root, or install them): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
