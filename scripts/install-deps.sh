#!/usr/bin/env bash
# Installs the Debian packages Sonabinder builds, runs and tests with.
# Idempotent: apt is skipped when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  libgtest-dev libgmock-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsndfile1-dev
  libzip-dev zlib1g-dev zip unzip
  libfluidsynth-dev timgm6mb-soundfont
  portaudio19-dev libjack-jackd2-dev jackd2 libasound2-dev
  libcairo2-dev libpango1.0-dev fonts-play
  librsvg2-dev adwaita-icon-theme
  libplist-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev
  libcpp-httplib-dev
  libavahi-client-dev
  libsdl2-dev
  libgtk-3-dev
  libicu-dev
  liblilv-dev lv2-dev mda-lv2 libsuil-dev
  libglib2.0-dev shared-mime-info xdg-utils xdg-user-dirs
  xvfb xauth xclip openbox libx11-dev
  sox ffmpeg python3
  clang-16 libclang-rt-16-dev
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to allow real-time scheduling; the tests run it without.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
