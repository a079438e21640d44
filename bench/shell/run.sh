#!/usr/bin/env bash
# Start-up and idle-memory benchmark of the desktop executable against a bare WebKitGTK window, on a
# virtual display with a private D-Bus session and no network beyond loopback.
#   bench/shell/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-7}
inside="ip link set lo up && dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' python3 bench/shell/startup_memory.py '$build' '$rounds'"
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- sh -c "$inside"
else
  exec unshare --map-root-user --net -- sh -c "$inside"
fi
