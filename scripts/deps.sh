#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orvanta
# need, and only those that are missing. Safe to run again: with nothing
# missing it does not touch apt at all.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config nasm clang libclang-rt-14-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libmpg123-dev libsndfile1-dev libsoxr-dev libasound2-dev
  # tests: peer tools that read and write the formats we handle
  xorriso genisoimage p7zip-full libarchive-tools bchunk vcdimager ffmpeg
  libcdio-utils udftools sox mpg123 lame
  # a tiny Linux guest whose QEMU CD-ROM drive our SG_IO route reads
  busybox-static linux-image-cloud-amd64
  isolinux
  # hybrid rescue images with MBR, GPT and Apple partition map
  grub-common grub-pc-bin grub-efi-amd64-bin
  dosfstools mtools
  # killing saves at chosen system calls
  strace
  # booting our floppy images, and edited hybrid images with UEFI firmware
  qemu-system-x86 ovmf
  # looking at the window as a user would, without a display
  xvfb xauth
  # Chinese and Korean texts of the language files in those screenshots
  fonts-wqy-microhei
  # benchmarks side by side with peer tools
  hyperfine time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
