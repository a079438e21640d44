#!/usr/bin/env bash
# Runs the benchmarks, each against its reference in the same run, inside a private network namespace
# (loopback only). Pass names to run a subset: dispatcher gateway store shell team_hub tools page settings p2p
# (and fuzz, which runs the p2p parsers' fuzz targets for QUORVANE_FUZZ_SECONDS each).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build=$(pwd)/build

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(dispatcher gateway store shell team_hub tools page settings p2p)

run_isolated() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    unshare --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  fi
}

for name in "${wanted[@]}"; do
  echo "=== $name"
  case "$name" in
    dispatcher) run_isolated "$build/bench/dispatcher_bench" ;;
    gateway) run_isolated bash bench/api_server/gateway_bench.sh "$build" ;;
    store) for bench in "$build"/bench/retrieval_bench "$build"/bench/listing_bench "$build"/bench/folder_index_bench; do
             [ -x "$bench" ] && run_isolated "$bench"
           done ;;
    shell) run_isolated bash bench/shell/run.sh "$build" ;;
    team_hub) run_isolated bash bench/team_hub/hub_vs_nginx.sh "$build" ;;
    tools) run_isolated node bench/tools/mcp_cold_list_bench.mjs --bridge "$build/tools/quorvane-bridge" ;;
    page) for bench in bench/page/*_bench.mjs; do run_isolated node "$bench"; done ;;
    settings) bash bench/settings/run.sh "$build" ;;
    p2p) run_isolated node bench/p2p/p2p_bench.mjs --bridge "$build/tools/quorvane-bridge" \
           --peer "$build/tests/interop/libp2p/quorvane-p2p-peer"
         run_isolated node bench/p2p/gossip_kad_bench.mjs --peer "$build/tests/interop/libp2p/quorvane-p2p-peer" ;;
    fuzz) bash scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-300}" ;;
    *) echo "unknown benchmark: $name" >&2; exit 2 ;;
  esac
done
