#!/usr/bin/env bash
# The demo as a new user runs it, from a clean folder on a free port: it answers once it says it listens, the
# Windows tools work through the bundled powershell.exe, its job folders and files get 0755 and 0644 under the
# caller's umask while its configuration is the owner's alone, a second run takes another port, and a stop ends it
# with status 0. Uses the native build in build/native (or the folder in $1).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/native}"
[ "$build" = build/native ] || { echo "demo_test: the demo runs build/native" >&2; exit 2; }
tmp=$(mktemp -d)
gwpid=
cleanup() {
  [ -n "$gwpid" ] && kill "$gwpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "demo_test: $*" >&2
  [ -f "$tmp/out" ] && sed 's/^/  out: /' "$tmp/out" >&2
  exit 1
}
freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
umask 022

# Starts the demo on port $1 with the rest as its flags; waits for its listening line.
start() {
  local port=$1
  shift
  DESKWARD_DEMO_DIR="$tmp/demo" bash scripts/demo.sh --no-build "$@" >"$tmp/out" 2>&1 &
  gwpid=$!
  for _ in $(seq 1 200); do
    grep -q "^deskward listening on 127.0.0.1:$port" "$tmp/out" && break
    kill -0 "$gwpid" 2>/dev/null || fail "the demo ended before listening"
    sleep 0.05
  done
  grep -q "^deskward listening" "$tmp/out" || fail "no listening line"
  # Said only once it answers.
  curl -fsS -o /dev/null "http://127.0.0.1:$port/healthz" || fail "listening line before /healthz answers"
}
stop() {
  kill -TERM "$gwpid"
  local status=0
  wait "$gwpid" || status=$?
  gwpid=
  [ "$status" = 0 ] || fail "the demo ended with status $status"
}
call() {  # port tool arguments: the result's first text, or the error
  curl -fsS -H "Authorization: Bearer $full" -H 'Content-Type: application/json' "http://127.0.0.1:$1/mcp" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"$2\",\"arguments\":$3}}"
}
modeOf() { stat -c %a "$1"; }

port=$(freePort)
DESKWARD_PORT=$port start "$port"
cfg="$tmp/demo/config.json"
[ "$(modeOf "$cfg")" = 600 ] || fail "config.json has mode $(modeOf "$cfg")"
full=$(sed -n 's/^ *"full_token": *"\([^"]*\)".*/\1/p' "$cfg")
grep -q "$full" "$tmp/out" || fail "the first run did not show the token"

ps=$(call "$port" win_powershell '{"script":"echo hello"}')
case "$ps" in *'exit code 0'*hello*) ;; *) fail "win_powershell: $ps" ;; esac
shot=$(call "$port" win_screenshot '{}')
case "$shot" in *'"type":"image"'*) ;; *) fail "win_screenshot: ${shot:0:300}" ;; esac

call "$port" job_open '{"job":"demo-1"}' >/dev/null
[ "$(modeOf "$tmp/demo/work/demo-1")" = 755 ] || fail "job folder has mode $(modeOf "$tmp/demo/work/demo-1")"
[ "$(modeOf "$tmp/demo/work/demo-1/job.json")" = 644 ] || fail "job.json has mode $(modeOf "$tmp/demo/work/demo-1/job.json")"
stop

# A later run keeps the tokens, takes the port from the flag and shows no token.
port2=$(freePort)
start "$port2" --port "$port2"
grep -q "$full" "$tmp/out" && fail "a later run showed the token"
[ "$(sed -n 's/^ *"full_token": *"\([^"]*\)".*/\1/p' "$cfg")" = "$full" ] || fail "a later run changed the token"
call "$port2" jobs_list '{}' | grep -q 'demo-1' || fail "jobs_list on the second port"
# Ctrl+C reaches the gateway itself, which the demo started in the background where SIGINT comes ignored.
gateway=$(grep -h '"event":"start"' "$tmp/demo/logs/"*.jsonl | tail -1 | sed 's/.*"pid":\([0-9]*\).*/\1/')
kill -INT "$gateway"
for _ in $(seq 1 100); do
  kill -0 "$gwpid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$gwpid" 2>/dev/null && fail "SIGINT did not stop the gateway"
status=0
wait "$gwpid" || status=$?
gwpid=
[ "$status" = 0 ] || fail "the demo ended with status $status after SIGINT"
grep -h '"event":"stop"' "$tmp/demo/logs/"*.jsonl | tail -1 | grep -q '"reason":"SIGINT"' || fail "no stop event for SIGINT"
echo "demo_test: ok"
