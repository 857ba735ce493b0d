#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Runs `apt-get update` only when
# something is missing, installs only what is missing, and is safe to run again. When another
# package manager run (an automatic update, a second checkout) holds the package locks, it waits
# for them up to KESTRIVAL_APT_LOCK_WAIT seconds (default 600) instead of failing at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev
  libexpected-dev libfmt-dev libssl-dev libicu-dev libcurl4-openssl-dev
  liblc3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-dev libbz2-dev libbrotli-dev
  minisign openssl
  libx11-dev libxtst-dev xclip xvfb xauth libglib2.0-bin xterm lxterminal
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  python3 python3-numpy bzip2
  espeak-ng sox
  chromium-headless-shell fonts-noto-cjk fonts-noto-color-emoji
  sway foot wtype wl-clipboard xwayland
  rxvt-unicode mlterm xfce4-terminal kitty stterm sakura gnome-console pterm zutty
  emacs-gtk vim-gtk3 mousepad tk xdotool wmctrl openbox xcompmgr trayer dbus-daemon fonts-dejavu-core
)
lock_wait=${KESTRIVAL_APT_LOCK_WAIT:-600}
lock_pause=${KESTRIVAL_APT_LOCK_PAUSE:-5}

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

# The front-end's tools: a machine that already has Node and npm (from any source) keeps them.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

# Vite, Vitest and ESLint need Node 20.19 or later: where the system's is older (Debian 12's own is
# 18.20), a pinned one is installed for the front-end's commands alone.
ui_node() {
  bash "$(dirname "${BASH_SOURCE[0]}")/ui-node.sh" --install
}

if ((${#missing[@]} == 0)); then
  ui_node
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

# dpkg's own lock is waited for by apt-get itself; the package lists' lock is not, so a refused
# update is tried again while the lock stays taken and the wait lasts.
apt_get() {
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

update_lists() {
  local errors deadline=$((SECONDS + lock_wait)) told=0 status=0
  errors=$(mktemp)
  until apt_get update -qq 2>"$errors"; do
    if ! grep -qiE 'could not get lock|unable to lock' "$errors" || ((SECONDS >= deadline)); then
      status=1
      break
    fi
    if ((told == 0)); then
      echo "install-deps: waiting for another package manager run to release its lock" >&2
      told=1
    fi
    sleep "$lock_pause"
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$status"
}

echo "install-deps: installing ${missing[*]}"
update_lists
DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}"
ui_node
