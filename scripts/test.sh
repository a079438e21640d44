#!/usr/bin/env bash
# Builds and runs every test. Dependencies are installed first (this is the only step that uses the
# network); the suites then run inside a private network namespace where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x scripts/engines/prepare.sh ]; then
  bash scripts/engines/prepare.sh build/engines.env >/dev/null
fi

# Arguments for ctest are quoted for the inner shell (a regex such as "a|b" stays one argument).
# The node's built-in bootstrap list names the central node by a setting: aim it at loopback too.
inside='export QUORVANE_CENTRAL_NODE_IPV4=127.0.0.1 && ip link set lo up && cd build && ctest --output-on-failure --parallel "$(nproc)"'
for argument in "$@"; do inside+=" $(printf '%q' "$argument")"; done
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c "$inside"
else
  exec unshare --map-root-user --net -- sh -c "$inside"
fi
