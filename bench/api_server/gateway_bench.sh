#!/usr/bin/env bash
# The gateway against references measured in the same run, all on loopback:
#  - latency: requests straight to the engine vs through the gateway (p50/p99 at 1 and 64 clients),
#    streaming time to first byte and per-event delay (gateway_latency_bench), the streaming rows beside
#    two references: nginx, and a floor relay that does nothing but copy bytes (what any relay adds here);
#  - throughput: the gateway relaying chat completions vs nginx proxying the same engine, one connection
#    per request on both sides (wrk with "Connection: close"; nginx speaks HTTP/1.0 to the engine);
#  - local embeddings per second for 1 KB inputs, against the gateway's own model-list rate.
# The engine is the loopback stand-in (tests/fakes). Needs nginx-light and wrk.
#
# Each side runs on cores of its own, so that the figures are the gateway's and not a fight for cores: by
# default the engine stand-in on the first quarter, the gateway (and nginx) on the middle half, the clients
# on the last quarter (no pinning below 4 cores). Core lists (taskset -c syntax) override the layout:
# QUORVANE_BENCH_ENGINE_CORES, QUORVANE_BENCH_GATEWAY_CORES, QUORVANE_BENCH_CLIENT_CORES.
# QUORVANE_BENCH_BASELINE_BRIDGE names another quorvane-bridge (an earlier build) that is measured beside
# this one in the same latency run, on the same cores. QUORVANE_BENCH_REQUESTS: requests per latency row
# (4000); QUORVANE_BENCH_STREAMS: streamed requests per relay (80). QUORVANE_BENCH_STREAMING_ONLY=1 runs
# only the streaming rows and ends there.
#
# usage: bench/api_server/gateway_bench.sh [build-dir] [seconds per wrk run]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
for tool in wrk nginx python3; do command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }; done

work=$(mktemp -d)
pids=()
nginx_pid=
cleanup() {
  # nginx's master takes its workers down with it on TERM; a KILL would leave them behind.
  if [ -n "$nginx_pid" ]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a program that prints PORT=<n>; sets $started_port.
start_with_port() {
  local out=$work/$1.out
  shift
  "$@" >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do
    started_port=$(sed -n 's/^PORT=//p' "$out" | head -1)
    [ -n "$started_port" ] && return 0
    sleep 0.05
  done
  echo "no port from $*" >&2
  exit 1
}

# Starts quorvane-bridge (or the one given) with the engine ports given and its gateway on a free port, on
# the gateway's cores; sets $gateway_port.
start_gateway() {
  local name=$1 llama_port=$2 ollama_port=$3 bridge=${4:-$build/tools/quorvane-bridge}
  mkdir -p "$work/$name-home"
  mkfifo "$work/$name.in"
  HOME=$work/$name-home QUORVANE_LLAMA_SERVER_PORT=$llama_port QUORVANE_OLLAMA_PORT=$ollama_port \
    "${on_gateway_cores[@]}" "$bridge" <"$work/$name.in" >"$work/$name.out" 2>/dev/null &
  pids+=($!)
  exec {writer}>"$work/$name.in"
  echo '{"id":1,"cmd":"start_openai_api_server_cmd","args":{"port":0}}' >&"$writer"
  for _ in $(seq 1 100); do
    gateway_port=$(sed -n 's/.*"id":1,"ok":{"running":true,"port":\([0-9]*\).*/\1/p' "$work/$name.out" | head -1)
    [ -n "$gateway_port" ] && return 0
    sleep 0.05
  done
  echo "the gateway did not start" >&2
  exit 1
}

requests_per_second() {  # url lua-script connections
  "${on_client_cores[@]}" wrk -t4 -c"$3" -d"${seconds}s" -s "$2" -H 'Connection: close' "$1" 2>/dev/null |
    sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The core layout (see the top). A list given for one side pins that side even below 4 cores.
cores=$(nproc)
engine_cores=${QUORVANE_BENCH_ENGINE_CORES:-}
gateway_cores=${QUORVANE_BENCH_GATEWAY_CORES:-}
client_cores=${QUORVANE_BENCH_CLIENT_CORES:-}
if [ "$cores" -ge 4 ]; then
  quarter=$((cores / 4))
  : "${engine_cores:=0-$((quarter - 1))}"
  : "${gateway_cores:=$quarter-$((cores - quarter - 1))}"
  : "${client_cores:=$((cores - quarter))-$((cores - 1))}"
fi
pinned_to() { if [ -n "$1" ] && command -v taskset >/dev/null; then echo taskset -c "$1"; fi; }
read -r -a on_engine_cores <<<"$(pinned_to "$engine_cores")"
read -r -a on_gateway_cores <<<"$(pinned_to "$gateway_cores")"
read -r -a on_client_cores <<<"$(pinned_to "$client_cores")"
echo "cores: engine ${engine_cores:-any}, gateway and nginx ${gateway_cores:-any}, clients ${client_cores:-any}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

start_with_port engine "${on_engine_cores[@]}" "$build/tests/fakes/quorvane-fake-engine" --threads 4 --stamp-events --stream-events 8 \
  --stream-gap-ms 5 --reply "A reply streamed in eight events by the loopback engine stand-in."
engine_port=$started_port
start_gateway relay "$engine_port" 9
relay_port=$gateway_port

baseline=()
if [ -n "${QUORVANE_BENCH_BASELINE_BRIDGE:-}" ]; then
  start_gateway baseline "$engine_port" 9 "$QUORVANE_BENCH_BASELINE_BRIDGE"
  baseline=(--baseline "$gateway_port")
fi

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
workers=$("${on_gateway_cores[@]}" nproc); [ "$workers" -gt 8 ] && workers=8; [ "$workers" -lt 2 ] && workers=2
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { proxy_pass http://127.0.0.1:$engine_port; proxy_buffering off; }
  }
}
CONF
"${on_gateway_cores[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/"$nginx_port") 2>/dev/null && break; sleep 0.05; done

# References for the streaming rows, on the gateway's cores: nginx (unbuffered, a new connection to the
# engine per request, as a stream to llama-server needs) and the least any relay can add
# (bench/api_server/floor_relay.cpp).
start_with_port floor "${on_gateway_cores[@]}" "$build/bench/gateway_floor_relay" "$engine_port"
floor_port=$started_port

echo "== latency: straight to the engine vs through the gateway"
"${on_client_cores[@]}" "$build/bench/gateway_latency_bench" --engine "$engine_port" --gateway "$relay_port" \
  "${baseline[@]}" --reference "nginx=$nginx_port" --reference "floor=$floor_port" \
  --requests "${QUORVANE_BENCH_REQUESTS:-4000}" --streams "${QUORVANE_BENCH_STREAMS:-80}" \
  --streaming-only "${QUORVANE_BENCH_STREAMING_ONLY:-0}"
[ "${QUORVANE_BENCH_STREAMING_ONLY:-0}" = 1 ] && exit 0

cat >"$work/chat.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"model":"m","messages":[{"role":"user","content":"hello"}]}'
wrk.headers["Content-Type"] = "application/json"
LUA
echo "== throughput: relaying whole chat completions, 64 connections, one request per connection"
ours=(); theirs=()
for _ in 1 2 3; do
  ours+=("$(requests_per_second "http://127.0.0.1:$relay_port/v1/chat/completions" "$work/chat.lua" 64)")
  theirs+=("$(requests_per_second "http://127.0.0.1:$nginx_port/v1/chat/completions" "$work/chat.lua" 64)")
done
ours_median=$(median "${ours[@]}"); theirs_median=$(median "${theirs[@]}")
echo "gateway req/s: ${ours[*]} (median $ours_median)"
echo "nginx   req/s: ${theirs[*]} (median $theirs_median)"
awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "throughput ratio gateway/nginx = %.2fx (goal >= 0.80x)\n", a / b }'

echo "== local embeddings (no engine answers): 1 KB inputs"
start_gateway local 9 9
local_port=$gateway_port
input=$(python3 -c 'print(("quorvane local embedding " * 60)[:1024])')
cat >"$work/embed.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"input":"$input"}'
wrk.headers["Content-Type"] = "application/json"
LUA
echo 'wrk.method = "GET"' >"$work/models.lua"
embeddings=$(requests_per_second "http://127.0.0.1:$local_port/v1/embeddings" "$work/embed.lua" 8)
models=$(requests_per_second "http://127.0.0.1:$local_port/v1/models" "$work/models.lua" 8)
echo "embeddings/s (1 KB, one per request): $embeddings; model-list requests/s on the same gateway: $models"
awk -v a="$embeddings" -v b="$models" 'BEGIN { printf "embedding request rate / model-list rate = %.2fx\n", a / b }'
