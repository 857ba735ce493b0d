#!/usr/bin/env bash
# The front-end's tools (Vite, Vitest, ESLint, npm itself) need Node 20.19 or later; Debian 12's
# own nodejs is 18.20. Where the system's Node is recent enough it is used as it is. Where it is
# not, a Node and an npm pinned by version and integrity in scripts/ui-node/package-lock.json are
# fetched by the system's npm into build/ui-node, and the front-end's commands run with them
# first on PATH. The system's Node stays what every other program runs.
#
#   ui-node.sh --install   installs the pinned Node where the system's is too old (idempotent)
#   ui-node.sh CMD ARGS... runs CMD with a Node of 20.19 or later first on PATH
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pinned=$root/scripts/ui-node
folder=$root/build/ui-node
bin=$folder/bin

# Whether the `node` first on PATH is 20.19 or later.
recent_enough() {
  command -v node >/dev/null &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number);
      process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null
}

# The version and integrity the lockfile pins for a package, as "VERSION INTEGRITY".
pinned_entry() {
  node -e 'const entry = require(process.argv[1]).packages["node_modules/" + process.argv[2]];
    if (!entry) process.exit(1);
    console.log(entry.version, entry.integrity)' "$pinned/package-lock.json" "$1"
}

# Fetches a pinned package's tarball with npm, checks it against the lockfile's integrity and
# unpacks it into packages/NAME. The packages are laid out by hand rather than by `npm ci`, whose
# Debian 12 version (9.2) drops the Node package's binary while unpacking it.
unpack_pinned() {
  local name=$1 version integrity tarball digest
  read -r version integrity < <(pinned_entry "$name") ||
    { echo "ui-node: $name is not in ${pinned#"$root"/}/package-lock.json" >&2; exit 1; }
  (cd "$folder/download" && npm pack --silent --no-audit --no-fund --prefer-offline "$name@$version" >/dev/null)
  tarball=$(ls "$folder/download/"*.tgz)
  digest=sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w 0)
  if [[ $digest != "$integrity" ]]; then
    rm -rf "$folder"
    echo "ui-node: $name@$version does not match the integrity in the lockfile" >&2
    exit 1
  fi
  mkdir -p "$folder/packages/$name"
  tar -xzf "$tarball" -C "$folder/packages/$name" --strip-components=1
  rm -f "$tarball"
}

install_pinned() {
  # Installed already from this very lockfile: nothing to do.
  if [[ -x $bin/node && -x $bin/npm ]] && cmp -s "$pinned/package-lock.json" "$folder/package-lock.json"; then
    return 0
  fi
  command -v npm >/dev/null || { echo "ui-node: npm is needed to install the pinned Node" >&2; exit 1; }
  local arch
  case $(uname -m) in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *)
      echo "ui-node: no pinned Node for this machine's architecture ($(uname -m)); the pinned ones" \
        "are for x86_64 and aarch64. Install Node 20.19 or later first on PATH and run again." >&2
      exit 1
      ;;
  esac
  echo "ui-node: the system's Node $(node --version 2>/dev/null || echo '(none)') is older than 20.19;" \
    "installing the pinned Node into ${folder#"$root"/}"
  rm -rf "$folder"
  mkdir -p "$folder/download" "$bin"
  unpack_pinned "node-linux-$arch"
  unpack_pinned npm
  rmdir "$folder/download"
  ln -s "../packages/node-linux-$arch/bin/node" "$bin/node"
  ln -s ../packages/npm/bin/npm-cli.js "$bin/npm"
  ln -s ../packages/npm/bin/npx-cli.js "$bin/npx"
  PATH=$bin:$PATH recent_enough || {
    echo "ui-node: the pinned Node in ${folder#"$root"/} does not run on this machine" >&2
    exit 1
  }
  cp "$pinned/package-lock.json" "$folder/package-lock.json"
}

if [[ ${1:-} == --install ]]; then
  recent_enough || install_pinned
  exit 0
fi

if ! recent_enough; then
  if [[ ! -x $bin/node ]]; then
    echo "ui-node: Node $(node --version 2>/dev/null || echo '(none)') is older than 20.19 and the" \
      "pinned one is not installed; run \`make deps\`" >&2
    exit 1
  fi
  export PATH=$bin:$PATH
fi
exec "$@"
