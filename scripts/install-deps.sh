#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Runs `apt-get update` only when
# something is missing, installs only what is missing, and is safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libexpected-dev libfmt-dev libssl-dev libicu-dev libcurl4-openssl-dev
  liblc3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-dev libbz2-dev
  libx11-dev libxtst-dev xclip xvfb xauth
  python3 python3-numpy
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
