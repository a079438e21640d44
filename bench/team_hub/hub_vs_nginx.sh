#!/usr/bin/env bash
# Loopback load on the team hub, started through the real quorvane-bridge with 1,000 shared documents,
# against nginx serving static files of the same sizes as the hub's replies. Both are measured in the
# same run with wrk: 32 concurrent clients, one connection per request (the hub's protocol closes
# every connection after its reply, so nginx is asked to do the same). Rounds alternate hub and nginx;
# medians are reported.
#   unshare -n sh -c 'ip link set lo up; bench/team_hub/hub_vs_nginx.sh [build dir]'
#   (DURATION=seconds per measurement, ROUNDS=n; the hub listens on all interfaces, so run it in a
#   private network namespace as shown)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
duration=${DURATION:-8}
rounds=${ROUNDS:-5}
clients=32
threads=4
pin=WOLK-PRAM
# The hub serves on the runtime's I/O threads (the machine's cores, 2 to 8); nginx gets as many workers.
workers=$(nproc); [ "$workers" -gt 8 ] && workers=8; [ "$workers" -lt 2 ] && workers=2

for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
chmod 755 "$work"
bridge_pid=""; nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null && wait "$bridge_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- the hub, through the bridge ------------------------------------------------------------------
mkdir -p "$work/home"
coproc BRIDGE { HOME="$work/home" exec "$build/tools/quorvane-bridge"; }
bridge_pid=$BRIDGE_PID
echo '{"id":1,"cmd":"start_team_hub_cmd","args":{"port":0,"teamName":"Bench","teamPin":"'$pin'"}}' >&"${BRIDGE[1]}"
hub_port=""
while read -r -t 10 line <&"${BRIDGE[0]}"; do
  case "$line" in
    '{"id":1,"ok":'*) hub_port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"]["port"])' "$line"); break ;;
    '{"id":1,"err":'*) echo "hub did not start: $line" >&2; exit 1 ;;
  esac
done
[ -n "$hub_port" ] || { echo "no answer from quorvane-bridge" >&2; exit 1; }
hub="http://127.0.0.1:$hub_port"

# 1,000 shared documents of about 1.5 KB each, posted in batches that fit the hub's 64 KiB requests.
python3 - "$work" <<'PY'
import json, random, sys
work = sys.argv[1]
rng = random.Random(7)
letters = "abcdefghijklmnopqrstuvwxyz"
vocabulary = ["".join(rng.choice(letters) for _ in range(rng.randint(4, 9))) for _ in range(400)]
vocabulary += ["budget", "review", "roadmap", "quarterly", "customer", "hiring"]
docs = []
for i in range(1000):
    words = []
    while sum(len(w) + 1 for w in words) < 1500:
        words.append(rng.choice(vocabulary))
    docs.append({"id": f"doc-{i}", "name": f"Team note {i}", "content": " ".join(words),
                 "author": f"member{i % 12}", "updated_at": "2026-12-01T09:00:00+00:00"})
for start in range(0, len(docs), 40):
    with open(f"{work}/batch-{start // 40:03d}.json", "w") as out:
        json.dump({"docs": docs[start:start + 40]}, out)
PY
for batch in "$work"/batch-*.json; do
  curl -sS -f -o /dev/null -H "X-Team-Pin: $pin" -H 'Content-Type: application/json' --data-binary @"$batch" "$hub/team/sync"
done
docs=$(curl -sS -H "X-Team-Pin: $pin" "$hub/team/health" | python3 -c 'import json,sys; print(json.load(sys.stdin)["docs_count"])')
[ "$docs" = 1000 ] || { echo "expected 1000 shared documents, the hub has $docs" >&2; exit 1; }

rag_query='{"query":"quarterly budget review"}'
health_bytes=$(curl -sS -H "X-Team-Pin: $pin" "$hub/team/health" | wc -c)
rag_bytes=$(curl -sS -H "X-Team-Pin: $pin" -H 'Content-Type: application/json' --data-binary "$rag_query" "$hub/team/rag" | wc -c)
cat > "$work/rag.lua" <<LUA
wrk.method = "POST"
wrk.body = '$rag_query'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Team-Pin"] = "$pin"
LUA

# --- nginx with files of the same sizes -----------------------------------------------------------
mkdir -p "$work/www" "$work/nginx-temp"
head -c "$health_bytes" /dev/zero | tr '\0' 'h' > "$work/www/health.json"
head -c "$rag_bytes" /dev/zero | tr '\0' 'r' > "$work/www/rag.json"
chmod -R a+rX "$work/www"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  default_type application/json;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/health.json" && break; sleep 0.1; done
[ "$(curl -s "http://127.0.0.1:$nginx_port/rag.json" | wc -c)" = "$rag_bytes" ] || { echo "nginx is not serving" >&2; exit 1; }

# --- measurements -----------------------------------------------------------------------------------
# Prints "requests_per_second p99_ms" for one wrk run; warns on errors or non-2xx replies.
measure() {
  local out
  out=$(wrk -t"$threads" -c"$clients" -d"${duration}s" --latency -H 'Connection: close' "$@")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "warning: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ') ($*)" >&2
  fi
  python3 - "$out" <<'PY'
import re, sys
out = sys.argv[1]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups()
p99_ms = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
print(f"{rps:.0f} {p99_ms:.3f}")
PY
}

declare -a hub_health=() nginx_health=() hub_rag=() nginx_rag=() rag_p99=() health_p99=() nginx_p99=()
for round in $(seq "$rounds"); do
  read -r rps p99 < <(measure -H "X-Team-Pin: $pin" "$hub/team/health"); hub_health+=("$rps"); health_p99+=("$p99")
  read -r rps _ < <(measure "http://127.0.0.1:$nginx_port/health.json"); nginx_health+=("$rps")
  read -r rps p99 < <(measure -s "$work/rag.lua" "$hub/team/rag"); hub_rag+=("$rps"); rag_p99+=("$p99")
  read -r rps p99 < <(measure "http://127.0.0.1:$nginx_port/rag.json"); nginx_rag+=("$rps"); nginx_p99+=("$p99")
  echo "round $round: health hub ${hub_health[-1]} / nginx ${nginx_health[-1]} req/s;" \
       "rag hub ${hub_rag[-1]} / nginx ${nginx_rag[-1]} req/s; p99 rag ${rag_p99[-1]} ms, nginx ${nginx_p99[-1]} ms"
done

python3 - "${hub_health[*]}" "${nginx_health[*]}" "${hub_rag[*]}" "${nginx_rag[*]}" "${rag_p99[*]}" "${health_p99[*]}" \
  "${nginx_p99[*]}" "$health_bytes" "$rag_bytes" <<'PY'
import statistics, sys
hub_h, ngx_h, hub_r, ngx_r, rag_p99, health_p99, ngx_p99 = ([float(x) for x in a.split()] for a in sys.argv[1:8])
health_bytes, rag_bytes = sys.argv[8], sys.argv[9]
m = statistics.median
# Ratios pair each hub figure with the nginx figure of the same round, so drift of a shared machine
# between rounds does not enter them.
health_ratio = m([h / n for h, n in zip(hub_h, ngx_h)])
rag_ratio = m([h / n for h, n in zip(hub_r, ngx_r)])
print(f"team hub vs nginx, 32 clients, one connection per request, 1,000 shared documents (medians of {len(hub_h)} rounds)")
print(f"  /team/health ({health_bytes} B): hub {m(hub_h):.0f} req/s, nginx {m(ngx_h):.0f} req/s, ratio {health_ratio:.2f} (goal >= 0.5)")
print(f"  /team/rag    ({rag_bytes} B): hub {m(hub_r):.0f} req/s, nginx {m(ngx_r):.0f} req/s, ratio {rag_ratio:.2f} (goal >= 0.5)")
print(f"  /team/rag p99: {m(rag_p99):.2f} ms median, {max(rag_p99):.2f} ms worst (goal <= 5 ms); "
      f"/team/health p99 {m(health_p99):.2f} ms; nginx p99 for the rag-sized file {m(ngx_p99):.2f} ms")
PY
