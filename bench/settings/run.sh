#!/usr/bin/env bash
# Settings page benchmark in the real window (see settings_bench.mjs), on a virtual display with a
# private D-Bus session and no network beyond loopback.
#   bench/settings/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
export QUORVANE_APP="$build/src/shell/quorvane" QUORVANE_BRIDGE="$build/tools/quorvane-bridge" NO_AT_BRIDGE=1
inside="ip link set lo up && dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' node bench/settings/settings_bench.mjs"
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c "$inside"
else
  exec unshare --map-root-user --net -- sh -c "$inside"
fi
