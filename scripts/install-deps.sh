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
  libarchive-dev libbz2-dev libbrotli-dev
  minisign openssl
  libx11-dev libxtst-dev xclip xvfb xauth
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  python3 python3-numpy
  chromium fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

# The front-end's tools: a machine that already has Node and npm (from any source) keeps them.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

check_node() {
  # Vite and Vitest need Node 20.19 or later.
  node -e 'const [a, b] = process.versions.node.split(".").map(Number);
    process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' || {
    echo "install-deps: Node $(node --version) is too old for the front-end build; need 20.19 or later" >&2
    exit 1
  }
}

if ((${#missing[@]} == 0)); then
  check_node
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
check_node
