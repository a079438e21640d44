#!/usr/bin/env bash
# Smoke test of the real engines on loopback: llama-server with the command line the app uses, its OpenAI-style
# routes, and whisper-cli on the generated WAV. Runs inside a private network namespace as well
# (unshare -n sh -c 'ip link set lo up; tests/engines/smoke.sh env-file').
#
# usage: smoke.sh [env-file]   (env-file as written by scripts/engines/prepare.sh; without it, prepare.sh runs)
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
server_pid=
base_url=
passed=0
failed=0

stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
        server_pid=
    fi
}
trap 'stop_server; rm -rf "$work"' EXIT

env_file=${1:-}
if [ -z "$env_file" ]; then
    env_file="$work/engines.env"
    "$here/../../scripts/engines/prepare.sh" "$env_file" >/dev/null || exit 1
fi
while IFS='=' read -r key value; do
    case $key in
        LLAMA_SERVER_BIN | WHISPER_CLI_BIN | TINY_GGUF_MODEL | TINY_WHISPER_MODEL | TINY_WAV) export "$key=$value" ;;
    esac
done < "$env_file"
for key in LLAMA_SERVER_BIN WHISPER_CLI_BIN TINY_GGUF_MODEL TINY_WHISPER_MODEL TINY_WAV; do
    [ -n "${!key:-}" ] || { echo "no $key in $env_file" >&2; exit 1; }
done

# check NAME COMMAND...: counts the outcome and returns it.
check() {
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        return 0
    fi
    failed=$((failed + 1))
    echo "FAIL: $name" >&2
    return 1
}

# Starts llama-server with the app's flags plus extra ones; port 0 lets the kernel pick a free loopback port, which the
# server reports in its "listening on" line. Sets base_url once /health answers 200.
start_server() {
    local log="$work/server.log" port=''
    "$LLAMA_SERVER_BIN" -m "$TINY_GGUF_MODEL" --port 0 --host 127.0.0.1 --ctx-size 2048 -t 4 "$@" \
        </dev/null >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 1200); do  # up to 2 minutes on a busy machine
        port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -n 1)
        if [ -n "$port" ] && [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/health")" = 200 ]; then
            base_url="http://127.0.0.1:$port"
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "llama-server $* did not come up:" >&2
    tail -n 5 "$log" >&2
    stop_server
    return 1
}

# request METHOD PATH [JSON]: prints the body, then the status code on a line of its own.
request() {
    local args=(-s --max-time 60 -X "$1" -w '\n%{http_code}' "$base_url$2")
    if [ $# -ge 3 ]; then
        args+=(-H 'Content-Type: application/json' -d "$3")
    fi
    curl "${args[@]}"
}

status_of() { tail -n 1 <<<"$1"; }
body_of() { sed '$d' <<<"$1"; }
contains() { grep -qF -- "$2" <<<"$1"; }
reply_text() { sed -n 's/.*"content":"\([^"]*\)".*/\1/p' <<<"$1"; }

chat='{"messages":[{"role":"user","content":"Hello there"}],"max_tokens":8}'

# The app's command line with each KV cache type and GPU-layer spelling: the server starts and answers a chat.
for variant in q8_0:auto f16:-1 q4_0:0; do
    cache=${variant%%:*} layers=${variant#*:}
    if check "start with cache $cache, -ngl $layers" \
        start_server --cache-type-k "$cache" --cache-type-v "$cache" -ngl "$layers"; then
        response=$(request POST /v1/chat/completions "$chat")
        check "chat with cache $cache" test "$(status_of "$response")" = 200
        check "chat reply with cache $cache" test -n "$(reply_text "$response")"
        stop_server
    fi
done

if check "start with the app's command line" start_server --cache-type-k q8_0 --cache-type-v q8_0 -ngl auto; then
    response=$(request GET /health)
    check "GET /health" test "$(status_of "$response")" = 200
    check "GET /health body" contains "$response" '"status":"ok"'

    response=$(request GET /v1/models)
    check "GET /v1/models" test "$(status_of "$response")" = 200
    check "GET /v1/models lists the model" contains "$response" "\"id\":\"$TINY_GGUF_MODEL\""

    first=$(request POST /v1/chat/completions "$chat")
    second=$(request POST /v1/chat/completions "$chat")
    check "chat completion" test "$(status_of "$first")" = 200
    check "chat completion object" contains "$first" '"object":"chat.completion"'
    check "chat reply is deterministic" test "$(reply_text "$first")" = "$(reply_text "$second")"
    hot=$(request POST /v1/chat/completions \
        '{"messages":[{"role":"user","content":"Hello there"}],"max_tokens":8,"temperature":1.5,"seed":7}')
    check "chat reply does not depend on sampling" test "$(reply_text "$first")" = "$(reply_text "$hot")"

    response=$(request POST /v1/chat/completions \
        '{"messages":[{"role":"user","content":"Hello there"}],"max_tokens":4,"stream":true}')
    check "streamed chat" test "$(status_of "$response")" = 200
    check "streamed chat chunks" contains "$response" '"object":"chat.completion.chunk"'
    check "streamed chat end" contains "$response" 'data: [DONE]'

    response=$(request POST /v1/embeddings '{"input":"hello"}')
    check "embeddings need --embeddings (501)" test "$(status_of "$response")" = 501
    stop_server
fi

if check "start with --embeddings --pooling mean" start_server -ngl auto --embeddings --pooling mean; then
    response=$(request POST /v1/embeddings '{"input":["hello","two words"]}')
    check "embeddings" test "$(status_of "$response")" = 200
    check "embeddings vectors" contains "$response" '"embedding":['
    stop_server
fi

transcript=$("$WHISPER_CLI_BIN" -m "$TINY_WHISPER_MODEL" -f "$TINY_WAV" -nt 2>"$work/whisper.log")
check "whisper-cli exit status" test $? = 0
check "whisper-cli transcript" test -n "$(tr -d '[:space:]' <<<"$transcript")"
again=$("$WHISPER_CLI_BIN" -m "$TINY_WHISPER_MODEL" -f "$TINY_WAV" -nt 2>>"$work/whisper.log")
check "whisper-cli transcript is deterministic" test "$transcript" = "$again"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
