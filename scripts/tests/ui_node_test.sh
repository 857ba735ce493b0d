#!/usr/bin/env bash
# ui-node.sh and install-deps.sh in a copy of the scripts, against a stand-in system Node of a
# chosen version and a stand-in npm whose `pack` hands out stand-in tarballs: a system Node older
# than 20.19 gets the pinned one installed once and put first on PATH for the front-end's commands
# only, a recent one is used as it is, and a tarball unlike the lockfile's integrity is refused
# instead of run.
set -euo pipefail

scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin"
cp -r "$scripts/install-deps.sh" "$scripts/ui-node.sh" "$scripts/ui-node" "$tree/scripts/"

# A Node that reports $1 as its version and answers the version check as that version would;
# other scripts (reading the lockfile) run on the real node.
real_node=$(command -v node)
make_node() {
  local major minor _ recent=1
  IFS=. read -r major minor _ <<<"$1"
  ((major > 20 || (major == 20 && minor >= 19))) && recent=0
  cat >"$2" <<SH
#!/bin/sh
case "\$*" in
  --version) echo v$1 ;;
  *process.versions.node*) exit $recent ;;
  *) exec "$real_node" "\$@" ;;
esac
SH
  chmod +x "$2"
}
make_node 18.20.4 "$work/bin/node"

# The pinned packages as tarballs, and a lockfile that pins them by their integrity.
case $(uname -m) in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) echo "no pinned Node here" >&2; exit 0 ;; esac
mkdir -p "$work/pack/node/bin" "$work/pack/npm/bin" "$work/tarballs"
make_node 24.24.0 "$work/pack/node/bin/node"
printf '#!/bin/sh\necho pinned-npm\n' >"$work/pack/npm/bin/npm-cli.js"
printf '#!/bin/sh\necho pinned-npx\n' >"$work/pack/npm/bin/npx-cli.js"
chmod +x "$work/pack/npm/bin/"*
tar -czf "$work/tarballs/node-linux-$arch.tgz" -C "$work/pack" --transform 's,^node,package,' node
tar -czf "$work/tarballs/npm.tgz" -C "$work/pack" --transform 's,^npm,package,' npm
integrity() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w 0)"; }
write_lock() {
  cat >"$tree/scripts/ui-node/package-lock.json" <<JSON
{"lockfileVersion": 3, "packages": {
  "node_modules/node-linux-$arch": {"version": "24.24.0", "integrity": "$1"},
  "node_modules/npm": {"version": "11.19.1", "integrity": "$(integrity "$work/tarballs/npm.tgz")"}}}
JSON
}
write_lock "$(integrity "$work/tarballs/node-linux-$arch.tgz")"

# `npm pack NAME@VERSION` logs where it ran and lays the stand-in tarball of NAME there.
cat >"$work/bin/npm" <<'SH'
#!/usr/bin/env bash
echo "$PWD $*" >>"$NPM_LOG"
[[ $1 == pack ]] || exit 0
spec=${*: -1}
cp "$TARBALLS/${spec%@*}.tgz" "./${spec%@*}-${spec##*@}.tgz"
SH
chmod +x "$work/bin/npm"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"

export NPM_LOG=$work/npm.log TARBALLS=$work/tarballs
export PATH=$work/bin:$PATH
failures=0
fail() {
  echo "FAIL $1" >&2
  [[ -f $work/out ]] && cat "$work/out" >&2
  failures=$((failures + 1))
}
node_fetches() { grep -c " pack .*node-linux-$arch@24.24.0" "$NPM_LOG" || true; }
: >"$NPM_LOG"

# Everything from Debian is there; the system's Node is 18.20.
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "install-deps stops on Node 18.20"
[[ $(node_fetches) == 1 ]] || fail "the pinned Node is not installed once: $(node_fetches) installs"
grep -q "^$tree/build/ui-node/download pack .*npm@11.19.1" "$NPM_LOG" ||
  fail "the pinned npm is not fetched into build/ui-node"
cmp -s "$tree/scripts/ui-node/package-lock.json" "$tree/build/ui-node/package-lock.json" ||
  fail "the install does not use the committed lockfile"
[[ $(bash "$tree/scripts/ui-node.sh" node --version) == v24.24.0 ]] ||
  fail "the front-end's node is not the pinned one"
[[ $(bash "$tree/scripts/ui-node.sh" npm) == pinned-npm ]] ||
  fail "the front-end's npm is not the pinned one"
[[ $(node --version) == v18.20.4 ]] || fail "the system's node changed"
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "a second install-deps fails"
[[ $(node_fetches) == 1 ]] || fail "a second install-deps installs the pinned Node again"
# A changed lockfile is installed anew.
echo >>"$tree/scripts/ui-node/package-lock.json"
bash "$tree/scripts/ui-node.sh" --install >"$work/out" 2>&1 || fail "the install after a lockfile change"
[[ $(node_fetches) == 2 ]] || fail "a changed lockfile is not installed anew"

# A machine whose own Node is recent enough keeps it and installs nothing.
rm -rf "$tree/build"
make_node 20.20.2 "$work/bin/node"
: >"$NPM_LOG"
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "install-deps with Node 20.20"
[[ $(node_fetches) == 0 ]] || fail "a recent system Node still gets the pinned one"
[[ $(bash "$tree/scripts/ui-node.sh" node --version) == v20.20.2 ]] ||
  fail "a recent system Node is not the one used"

# An old system Node, and a tarball that is not the one the lockfile pins.
make_node 18.20.4 "$work/bin/node"
write_lock "sha512-$(head -c 64 /dev/zero | base64 -w 0)"
status=0
bash "$tree/scripts/ui-node.sh" --install >"$work/out" 2>&1 || status=$?
((status != 0)) && grep -q "does not match the integrity in the lockfile" "$work/out" ||
  fail "a tarball unlike the lockfile's is not refused"
[[ ! -e $tree/build/ui-node ]] || fail "a refused install leaves its folder"
status=0
bash "$tree/scripts/ui-node.sh" node --version >"$work/out" 2>&1 || status=$?
((status != 0)) && grep -q 'run `make deps`' "$work/out" ||
  fail "a front-end command runs on the old Node when the pinned one is missing"

exit $((failures > 0))
