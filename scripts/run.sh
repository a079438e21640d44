#!/usr/bin/env bash
# Builds and starts Quorvane AI: the desktop window when it is built, else the headless bridge. Only what
# the application needs is installed and built; the test command (scripts/test.sh) adds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --app
bash scripts/build.sh quorvane-app
if [ -x build/src/shell/quorvane ]; then
  exec build/src/shell/quorvane "$@"
fi
echo "Quorvane bridge: one JSON call per line, e.g. {\"id\":1,\"cmd\":\"get_keep_awake_cmd\",\"args\":{}}" >&2
exec build/tools/quorvane-bridge "$@"
