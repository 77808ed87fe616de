#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds it in ./build. Sourced or run by run.sh and test.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils             # xmllint checks what the XML writer produces
  gpsd gpsd-clients         # an outside NMEA reader for the engine's port
  dosfstools mtools fdisk   # check the FAT images the downloader builds
  e2fsprogs python3 ffmpeg  # outside makers and readers of the downloader's files
  clang libclang-rt-14-dev  # the second compiler, and libFuzzer for the fuzz harnesses
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="${NV_BUILD_DIR:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j"$(nproc)"
