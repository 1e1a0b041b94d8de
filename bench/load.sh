#!/usr/bin/env bash
# Load run against the built gateway on loopback: "ping" and "tools/list" in scope review with 1 and 64
# keep-alive connections (wrk, bounded by duration), next to nginx answering a small static file from its own
# foreground instance on 127.0.0.1 (the loopback ceiling). Prints requests/s, p50/p99 latency, the gateway's
# resident memory when idle after start and its peak under load. Asserts nothing.
#   bench/load.sh [build folder] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/native}"
secs="${2:-5}"
tmp=$(mktemp -d)
trap 'kill $gw $ng 2>/dev/null || true; rm -rf "$tmp"' EXIT
gw=""; ng=""

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
gport=$(port)
full=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
review=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$tmp/config.json" <<JSON
{"listen":"127.0.0.1:$gport","full_token":"$full","review_token":"$review",
 "draftmill_cli":"$PWD/$build/standins/draftmill-standin","work_root":"$tmp/work","log_dir":"$tmp/logs"}
JSON
"$build/deskward" -config "$tmp/config.json" 2>"$tmp/gw.err" &
gw=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$gport/healthz" >/dev/null && break; sleep 0.05; done
sleep 1
idle=$(awk '/VmRSS/ {print $2}' /proc/$gw/status)

nport=$(port)
mkdir -p "$tmp/www" "$tmp/nginx"
printf '{"jsonrpc":"2.0","id":1,"result":{}}\n' >"$tmp/www/ping.json"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx; fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  server { listen 127.0.0.1:$nport; root $tmp/www; keepalive_requests 100000000; }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
ng=$!
sleep 0.5

for m in ping tools/list; do
  cat >"$tmp/${m//\//_}.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"$m"}'
wrk.headers["Authorization"] = "Bearer $review"
wrk.headers["Content-Type"] = "application/json"
LUA
done

threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
report() {  # key, label, wrk output
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$3")
  p50=$(awk '$1=="50%" {print $2}' <<<"$3")
  p99=$(awk '$1=="99%" {print $2}' <<<"$3")
  printf '%-28s %12s req/s   p50 %-9s p99 %s\n' "$2" "$rps" "$p50" "$p99"
  echo "$1 $rps" >>"$tmp/results"
}
echo "cores: $(nproc); $secs s per run"
for conns in 1 64; do
  t=$(( conns < threads ? conns : threads ))
  report "nginx$conns" "nginx static, $conns conn" \
    "$(wrk -t"$t" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$nport/ping.json")"
  for m in ping tools_list; do
    report "$m$conns" "gateway $m, $conns conn" \
      "$(wrk -t"$t" -c"$conns" -d"${secs}s" --latency -s "$tmp/$m.lua" "http://127.0.0.1:$gport/mcp-review")"
  done
done
peak=$(awk '/VmHWM/ {print $2}' /proc/$gw/status)
echo "gateway resident memory: idle after start ${idle} kB, peak under load ${peak} kB"
awk '{v[$1]=$2} END {printf "ping at 64 connections / nginx at 64 connections: %.2f\n", v["ping64"]/v["nginx64"]}' "$tmp/results"
