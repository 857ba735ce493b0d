#!/usr/bin/env bash
# The check after the suite: no process that one of its tests started is left running.
#
#   no_processes_left.sh KESTRIVAL_TEST_SUITE=<build folder>
#
# Every test runs with the suite's mark in its environment (cmake/Kestrival.cmake), and every
# process it starts inherits it, so a process of the suite is told by its environment alone, whoever
# else runs on the machine. A process still ending is waited for; what is left after that is listed
# and ended, so that the next run starts clean, and the check fails.
set -euo pipefail

mark=$1
limit_s=120

# Pids of the live processes whose environment carries the mark. A process that ended meanwhile,
# a zombie (its environment is gone) or another user's (unreadable) is none of the suite's.
suite_processes() {
  local files
  files=$(grep -lxzF -- "$mark" /proc/[0-9]*/environ 2>/dev/null || true)
  for file in $files; do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

deadline=$((SECONDS + limit_s))
left=$(suite_processes)
while [[ -n $left ]] && ((SECONDS < deadline)); do
  sleep 0.2
  left=$(suite_processes)
done
[[ -z $left ]] && exit 0

echo "processes of the suite still running ${limit_s} s after its last test ($mark):" >&2
# shellcheck disable=SC2086  # one pid a word
ps -o pid=,ppid=,etime=,args= -p "$(echo $left | tr ' ' ',')" >&2 || true
# shellcheck disable=SC2086
kill -TERM $left 2>/dev/null || true
exit 1
