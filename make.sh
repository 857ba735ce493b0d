#!/usr/bin/env bash
# The README's commands on a machine that has nothing but Debian's base system: make is not part of
# a stock installation, so where it is missing the set-up installs it with everything else the
# build needs, and then the make target runs as it does for those who have make.
#
#   bash make.sh test      bash make.sh run      (any make target and arguments)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

command -v make >/dev/null || bash scripts/install-deps.sh
exec make "$@"
