#!/usr/bin/env bash
# On-demand fault runs against the real bridge (build/tools/quorvane-bridge), not part of CI: kill -9 at seeded
# random moments during every kind of write, a full 32 MB tmpfs home, a generated table of bad arguments for
# every command, a 300 MiB request line, two bridges on one data folder downloading one model, links and special
# files under the names of the data folder's files, and two processes on one data folder sharing its llama-server
# while one is killed during starts, loads, switches and turns. Prints a summary and each finding with a
# reproducer; exits non-zero on any finding.
#
#   bash scripts/fault-runs.sh [--only RUN,...] [--seed N] [--kills N] [--folder-kills N]
#                              [--disk-rounds N] [--bad-cases N] [--case N] [--engine-rounds N] [--jobs N] ...
#                              (--help for all)
#
# Everything runs inside private network and mount namespaces: only loopback exists, and the tmpfs homes
# vanish with the run.
set -euo pipefail
cd "$(dirname "$0")/.."
inside='ip link set lo up && exec python3 scripts/faults/fault_runs.py "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net --mount -- sh -c "$inside" sh "$@"
else
  exec unshare --map-root-user --net --mount -- sh -c "$inside" sh "$@"
fi
