#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need. Safe to run again.
# By-hand steps bring their own: tools/fonts/make_fonts.sh installs npm when it runs.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
stamp_dir="${XDG_CACHE_HOME:-$HOME/.cache}/lumerand"
stamp="$stamp_dir/setup.$(sha256sum "$0" | cut -c1-16)"
if [ -e "$stamp" ] && [ "${LUMERAND_FORCE_SETUP:-}" = "" ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential clang-14 libclang-rt-14-dev lld cmake ninja-build ccache pkg-config git ca-certificates \
  juce-modules-source juce-tools \
  libasound2-dev libjack-jackd2-dev jackd2 libcurl4-gnutls-dev libflac-dev libvorbis-dev libogg-dev \
  libpng-dev libjpeg-dev zlib1g-dev libfreetype-dev libfontconfig1-dev libgl-dev libx11-dev libxext-dev \
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgtk-3-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev libicu-dev \
  xvfb xauth x11-utils imagemagick fonts-dejavu-core fonts-wqy-microhei fonts-symbola \
  python3 python3-numpy python3-scipy python3-fonttools python3-pil \
  openssl \
  lilv-utils lv2-dev sordi jalv xdotool openbox wmctrl icewm
mkdir -p "$stamp_dir" && touch "$stamp"
