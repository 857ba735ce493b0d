#!/usr/bin/env bash
# Runs each argument, a shell command, at the same time as the others, for stages that share the
# machine without waiting on one another. Each one's output goes to a file of its own; a line
# tells as each ends, and once all have ended their outputs follow in the order given, each under
# its command and status. Exits 1 if any failed.
set -uo pipefail

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

commands=("$@")
pids=()
started=$SECONDS
for i in "${!commands[@]}"; do
  (
    bash -c "${commands[$i]}" >"$dir/$i.out" 2>&1
    status=$?
    echo "$status $((SECONDS - started))" >"$dir/$i.status"
    echo "--- ended with status $status after $((SECONDS - started)) s: ${commands[$i]}"
  ) &
  pids+=($!)
done
wait "${pids[@]}"

failed=0
for i in "${!commands[@]}"; do
  read -r status seconds <"$dir/$i.status"
  echo "=== ${commands[$i]} (status $status, $seconds s) ==="
  cat "$dir/$i.out"
  ((status == 0)) || failed=1
done
exit "$failed"
