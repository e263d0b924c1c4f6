#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: when every
# package is already there it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build make pkg-config ccache lld python3
  zlib1g-dev                        # the stored checksums; inflate, a reference of bench/geometry_sequence
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev          # libFuzzer and the clang sanitizer runtimes
  rapidjson-dev libicu-dev          # the baselines of bench/json only
  libabsl-dev libboost1.81-dev libconcurrentqueue-dev  # the peers of bench/containers only
  libopenmesh-dev                   # the half-edge baseline of bench/mesh only
  libqhull-dev                      # the convex-hull peer of bench/cloth only
  libopenexr-dev                    # EXR frames of the image-sequence media
  libosd-dev                        # subdivision previews of editable meshes
  libeigen3-dev                     # aligned storage and the inverse's accuracy oracle of mesh/conversion
  libpng-dev libjpeg62-turbo-dev    # the host's image-decoding module
  libssl-dev                        # the RSA cipher feature (libcrypto)
  libopus-dev                       # the voice codec of the host's audio engine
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

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
