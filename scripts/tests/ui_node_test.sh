#!/usr/bin/env bash
# ui-node.sh and install-deps.sh in a copy of the scripts, against a stand-in system Node of a
# chosen version and a stand-in npm whose `ci` lays out the pinned packages: a system Node older
# than 20.19 gets the pinned one installed once and put first on PATH for the front-end's commands
# only, a recent one is used as it is, and a machine the pinned packages have no Node for fails
# with a message instead of building with the old one.
set -euo pipefail

scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin"
cp -r "$scripts/install-deps.sh" "$scripts/ui-node.sh" "$scripts/ui-node" "$tree/scripts/"

# A Node that reports $1 as its version and answers the version check as that version would.
make_node() {
  local major minor _ recent=1
  IFS=. read -r major minor _ <<<"$1"
  ((major > 20 || (major == 20 && minor >= 19))) && recent=0
  printf '#!/bin/sh\ncase "$1" in\n  --version) echo v%s ;;\n  -e) exit %d ;;\nesac\n' "$1" "$recent" >"$2"
  chmod +x "$2"
}
make_node 18.20.4 "$work/bin/node"
# `npm ci` logs where it ran and, unless NO_PINNED_NODE is set, installs a Node 24 and an npm.
cat >"$work/bin/npm" <<'SH'
#!/usr/bin/env bash
echo "$PWD $*" >>"$NPM_LOG"
[[ $1 == ci ]] || exit 0
mkdir -p node_modules/.bin
printf '#!/bin/sh\necho pinned-npm\n' >node_modules/.bin/npm
chmod +x node_modules/.bin/npm
[[ -n ${NO_PINNED_NODE:-} ]] || cp "$MAKE_PINNED_NODE" node_modules/.bin/node
SH
chmod +x "$work/bin/npm"
make_node 24.24.0 "$work/pinned-node"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"

export NPM_LOG=$work/npm.log MAKE_PINNED_NODE=$work/pinned-node
export PATH=$work/bin:$PATH
failures=0
fail() {
  echo "FAIL $1" >&2
  [[ -f $work/out ]] && cat "$work/out" >&2
  failures=$((failures + 1))
}
ci_runs() { grep -c ' ci ' "$NPM_LOG" || true; }
: >"$NPM_LOG"

# Everything from Debian is there; the system's Node is 18.20.
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "install-deps stops on Node 18.20"
[[ $(ci_runs) == 1 ]] || fail "the pinned Node is not installed once: $(ci_runs) installs"
grep -q "^$tree/build/ui-node ci .*--ignore-scripts" "$NPM_LOG" ||
  fail "the pinned Node is not installed into build/ui-node without install scripts"
cmp -s "$tree/scripts/ui-node/package-lock.json" "$tree/build/ui-node/package-lock.json" ||
  fail "the install does not use the committed lockfile"
[[ $(bash "$tree/scripts/ui-node.sh" node --version) == v24.24.0 ]] ||
  fail "the front-end's node is not the pinned one"
[[ $(bash "$tree/scripts/ui-node.sh" npm) == pinned-npm ]] ||
  fail "the front-end's npm is not the pinned one"
[[ $(node --version) == v18.20.4 ]] || fail "the system's node changed"
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "a second install-deps fails"
[[ $(ci_runs) == 1 ]] || fail "a second install-deps installs the pinned Node again"
# A changed lockfile is installed anew.
echo >>"$tree/scripts/ui-node/package-lock.json"
bash "$tree/scripts/ui-node.sh" --install >"$work/out" 2>&1 || fail "the install after a lockfile change"
[[ $(ci_runs) == 2 ]] || fail "a changed lockfile is not installed anew"

# A machine whose own Node is recent enough keeps it and installs nothing.
rm -rf "$tree/build"
make_node 20.20.2 "$work/bin/node"
: >"$NPM_LOG"
bash "$tree/scripts/install-deps.sh" >"$work/out" 2>&1 || fail "install-deps with Node 20.20"
[[ $(ci_runs) == 0 ]] || fail "a recent system Node still gets the pinned one"
[[ $(bash "$tree/scripts/ui-node.sh" node --version) == v20.20.2 ]] ||
  fail "a recent system Node is not the one used"

# An old system Node, and no pinned Node for this architecture.
make_node 18.20.4 "$work/bin/node"
status=0
NO_PINNED_NODE=1 bash "$tree/scripts/ui-node.sh" --install >"$work/out" 2>&1 || status=$?
((status != 0)) && grep -q "no pinned Node for this machine's architecture" "$work/out" ||
  fail "a missing pinned Node is not reported"
[[ ! -e $tree/build/ui-node ]] || fail "a failed install leaves its folder"
status=0
bash "$tree/scripts/ui-node.sh" node --version >"$work/out" 2>&1 || status=$?
((status != 0)) && grep -q 'run `make deps`' "$work/out" ||
  fail "a front-end command runs on the old Node when the pinned one is missing"

exit $((failures > 0))
