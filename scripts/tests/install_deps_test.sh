#!/usr/bin/env bash
# install-deps.sh against stand-in dpkg-query, apt-get and sudo: a held package lists lock is
# waited for within the bound, other failures end the run at once, dpkg's lock wait is asked for.
# No case depends on how fast the machine runs: a lock that is released comes well within a wait of
# an hour, and one held past the wait meets a wait of none.
set -euo pipefail

script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
printf 'unknown ok not-installed'
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
printf '#!/bin/sh\nexit 0\n' >"$work/bin/node"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
# Refuses `update` while $LOCKED_UPDATES is above the number of updates tried so far (with
# $UPDATE_ERROR as its text), and logs every call.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >>"$APT_LOG"
case "$*" in
  update*|*" update "*|*" update")
    tried=$(grep -cE '(^| )update( |$)' "$APT_LOG")
    if [ "$tried" -le "$LOCKED_UPDATES" ]; then echo "$UPDATE_ERROR" >&2; exit 100; fi ;;
esac
exit 0
SH
chmod +x "$work/bin/"*

failures=0
check() {
  local name=$1 locked=$2 error=$3 wait=$4 want_status=$5 want_updates=$6 want_installs=$7
  : >"$work/apt.log"
  local status=0
  PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" LOCKED_UPDATES=$locked UPDATE_ERROR=$error \
    KESTRIVAL_APT_LOCK_WAIT=$wait KESTRIVAL_APT_LOCK_PAUSE=0.05 \
    bash "$script" >"$work/out" 2>&1 || status=$?
  local updates installs
  updates=$(grep -cE '(^| )update( |$)' "$work/apt.log" || true)
  installs=$(grep -cE '(^| )install ' "$work/apt.log" || true)
  if [[ $status -ne $want_status || $updates -ne $want_updates || $installs -ne $want_installs ]]; then
    echo "FAIL $name: status $status updates $updates installs $installs" >&2
    cat "$work/out" "$work/apt.log" >&2
    failures=$((failures + 1))
  fi
  if ((installs > 0)) && ! grep -q -- "-o DPkg::Lock::Timeout=$wait install" "$work/apt.log"; then
    echo "FAIL $name: the install does not wait for dpkg's lock" >&2
    cat "$work/apt.log" >&2
    failures=$((failures + 1))
  fi
}

held='E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)'
check "free locks" 0 "" 3600 0 1 1
check "lists lock released after two refusals" 2 "$held" 3600 0 3 1
check "lists lock held past the wait" 1000000 "$held" 0 1 1 0
grep -q 'held by process 4242' "$work/out" || { echo "FAIL: the lock's text is not shown" >&2; failures=$((failures + 1)); }
check "another update failure ends at once" 1 "E: Failed to fetch the lists" 3600 1 1 0
exit $((failures > 0))
