#!/usr/bin/env bash
# Runs the README's two commands, exactly as its command block writes them, on the committed HEAD
# the way a new user's stock Debian 12 machine would: a minbase bookworm root made by debootstrap
# from the archive this machine's apt uses (bash, apt and coreutils, no make), a clean clone of
# HEAD in it, nothing else from this machine but how it reaches the package archive and the npm
# registry. The test command runs first; then the run command, under a virtual display, until the
# client's window is up (a second start brings it forward), and the client is asked to quit.
# Installs a whole system and builds without any cache, so it is run by hand, not by CI. Needs
# root and debootstrap.
#
#   scripts/fresh-debian.sh ROOT
#
# ROOT must not exist yet (or be empty). The logs stay in ROOT/var/log/fresh-debian/.
set -euo pipefail

root=${1:?usage: fresh-debian.sh ROOT}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && git rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse HEAD)
suite=bookworm

((EUID == 0)) || { echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-debian: needs debootstrap" >&2; exit 1; }
if [[ -e $root ]] && [[ -n $(ls -A "$root") ]]; then
  echo "fresh-debian: $root is not empty; remove it first" >&2
  exit 1
fi
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "fresh-debian: the work tree has changes that are not committed; the run tests HEAD ($head)" >&2

# The host's Debian sources, one-line and deb822 alike, as "URI SUITES..." lines.
host_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk '$1 == "deb" { line = $0; sub(/\[[^]]*\]/, "", line); split(line, f); print f[2], f[3] }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no") for (u in uris) print uris[u], suites;
           delete uris; types = ""; suites = ""; enabled = "" }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]*#/ { next }
         tolower($1) == "types:" { types = $0; sub(/^[^:]*:[ \t]*/, "", types) }
         tolower($1) == "uris:" { for (i = 2; i <= NF; i++) uris[i] = $i }
         tolower($1) == "suites:" { suites = $0; sub(/^[^:]*:[ \t]*/, "", suites) }
         tolower($1) == "enabled:" { enabled = tolower($2) }
         END { flush() }' "$file"
  done
}
sources=$(host_sources | awk -v s="$suite" '{ for (i = 2; i <= NF; i++) if ($i ~ "^" s "(-|$)") print $1, $i }' | sort -u)
archive=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$sources")
[[ -n $archive ]] || { echo "fresh-debian: this machine's apt has no source for $suite" >&2; exit 1; }

# debootstrap fetches with wget, which takes the apt proxy from the environment.
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"
[[ -z ${http_proxy:-} ]] || export http_proxy
[[ -z ${https_proxy:-} ]] || export https_proxy

mkdir -p "$root"
root=$(cd "$root" && pwd)
logs=$root/var/log/fresh-debian
mounted=()
cleanup() {
  # Whatever the run left going inside the root holds its mounts: end those processes by id.
  local proc pid
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] || continue
    pid=${proc#/proc/}
    kill "$pid" 2>/dev/null || true
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

phase_seconds=()
phase() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "fresh-debian: $name ..."
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  phase_seconds+=("$name $((SECONDS - started))")
  if ((status != 0)); then
    echo "fresh-debian: $name failed (exit $status); the last lines of $logs/$name.log:" >&2
    tail -n 60 "$logs/$name.log" >&2
  fi
  return "$status"
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "$1"
}

packages() {
  in_root "dpkg-query -W -f '\${Status}\n' | grep -c 'install ok installed'"
}

started=$SECONDS
debootstrap_log=$(mktemp)
echo "fresh-debian: debootstrap $suite from $archive ..."
if ! debootstrap --variant=minbase "$suite" "$root" "$archive" >"$debootstrap_log" 2>&1; then
  tail -n 40 "$debootstrap_log" >&2
  rm -f "$debootstrap_log"
  exit 1
fi
mkdir -p "$logs"
mv "$debootstrap_log" "$logs/debootstrap.log"
phase_seconds+=("debootstrap $((SECONDS - started))")

# How this machine reaches the archive and the registry: name service, apt sources and settings,
# the npm registry and the certificate authorities npm is told to trust.
cp /etc/resolv.conf "$root/etc/resolv.conf"
[[ -e $root/etc/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
: >"$root/etc/apt/sources.list"
while read -r uri dist; do
  echo "deb $uri $dist main"
done <<<"$sources" >"$root/etc/apt/sources.list.d/debian.list"
for conf in /etc/apt/apt.conf.d/*; do
  grep -q '^[^#/]*Acquire::' "$conf" 2>/dev/null && cp "$conf" "$root/etc/apt/apt.conf.d/"
done
npmrc=$root/root/.npmrc
: >"$npmrc"
if command -v npm >/dev/null; then
  registry=$(npm config get registry 2>/dev/null || true)
  [[ -z $registry || $registry == undefined ]] || echo "registry=$registry" >>"$npmrc"
  cafile=$(npm config get cafile 2>/dev/null || true)
  if [[ -n $cafile && $cafile != null && $cafile != undefined && -f $cafile ]]; then
    cp "$cafile" "$root/etc/npm-host-ca.pem"
    echo "cafile=/etc/npm-host-ca.pem" >>"$npmrc"
  fi
  for key in proxy https-proxy; do
    value=$(npm config get "$key" 2>/dev/null || true)
    [[ -z $value || $value == null || $value == undefined ]] || echo "$key=$value" >>"$npmrc"
  done
fi

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /sys "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")

git clone -q --no-checkout "$repo" "$root/root/kestrival"
git -C "$root/root/kestrival" checkout -q --detach "$head"

# The README's command block under "## Commands": its commands are the lines that do not start
# with a blank, each without its comment; the one whose last word is "test" and the one whose last
# word is "run".
readme_commands() {
  awk '/^## / { in_section = ($0 == "## Commands") }
       in_section && /^```/ { if (in_block) exit; in_block = 1; next }
       in_block && /^[^ \t#]/ { sub(/[ \t]+#.*$/, ""); print }' "$root/root/kestrival/README.md"
}
test_command=$(readme_commands | awk '$NF == "test"' | head -n 1)
run_command=$(readme_commands | awk '$NF == "run"' | head -n 1)
if [[ -z $test_command || -z $run_command ]]; then
  echo "fresh-debian: the README's command block has no test and run command" >&2
  exit 1
fi

# The run command under a virtual display, until the window is up: the client's window socket
# appears once it serves its window (the lock is taken by then, so a second start cannot become a
# client of its own), and a second start is answered that the window was brought forward. Then the
# client (with the make that started it) is sent SIGTERM, and its quit is waited for.
run_until_window() {
  in_root "cd /root/kestrival
    Xvfb :77 -nolisten tcp >/var/log/fresh-debian/xvfb.log 2>&1 & xvfb=\$!
    trap 'kill \$xvfb 2>/dev/null' EXIT
    export DISPLAY=:77
    started=\$SECONDS
    setsid bash -c '$run_command' >/var/log/fresh-debian/client.log 2>&1 & run=\$!
    socket=\$HOME/.local/share/kestrival/window.sock
    until [[ -S \$socket ]]; do
      kill -0 \$run 2>/dev/null || { echo 'the run command ended before its window was up'; exit 1; }
      ((SECONDS - started < 600)) || { echo 'no window within 600 s'; kill -- -\$run; exit 1; }
      sleep 1
    done
    echo \"window up after \$((SECONDS - started)) s\"
    build/default/shell/kestrival-client 2>&1 ||
      { echo 'a second start did not bring the window forward'; kill -- -\$run; exit 1; }
    kill -TERM -- -\$run
    quit=\$SECONDS
    while kill -0 -- -\$run 2>/dev/null; do
      ((SECONDS - quit < 30)) || { echo 'the client did not quit within 30 s of SIGTERM'; exit 1; }
      sleep 0.2
    done
    echo \"the client quit \$((SECONDS - quit)) s after SIGTERM\""
}

base_packages=$(packages)
status=0
phase test in_root "cd /root/kestrival && $test_command" || status=$?
test_packages=$(packages)
if ((status == 0)); then
  phase run run_until_window || status=$?
fi

echo
echo "=== fresh Debian 12 run of $head ==="
echo "commands, from the README: \"$test_command\", then \"$run_command\""
echo "packages: $base_packages after debootstrap (minbase), $((test_packages - base_packages)) installed by the set-up, $test_packages in all"
grep -h '^ui-node:' "$logs/test.log" 2>/dev/null || true
echo "phases:"
printf '  %s\n' "${phase_seconds[@]/%/ s}"
if [[ -f $logs/test.log ]]; then
  echo "C++ tests (ctest: default preset, then fuzz):"
  grep -E 'tests passed, [0-9]+ tests? failed out of' "$logs/test.log" | sed 's/^/  /' || true
  echo "front-end tests (vitest: unit, then browser):"
  grep -E '^ *(Test Files|Tests) ' "$logs/test.log" | sed 's/^/  /' || true
fi
if [[ -f $logs/run.log ]]; then
  echo "run:"
  sed 's/^/  /' "$logs/run.log"
fi
echo "exit status: $status"
exit "$status"
