#!/usr/bin/env bash
# Load run against the built gateway on loopback: "ping" and "tools/list" in scope review with 1 and 64
# keep-alive connections (wrk, bounded by duration), next to nginx answering a small static file from its own
# foreground instance on 127.0.0.1 (the loopback ceiling). Then cad_ calls of an echo tool in scope full, at 1
# connection and at 16 connections on 16 jobs, each beside ping at the same connection count, in three interleaved
# rounds; the median of each figure over the rounds gives the two ratios (call p50 / ping p50 at 1 connection,
# call req/s / ping req/s at 16). The CAD calls run twice: to the stand-in CAD tool's echo tool, and to the bench's
# own minimal echo child (bench_echo_child), which measures the gateway with next to nothing behind it. Prints
# requests/s, p50/p99 latency, the gateway's resident memory when idle after start and its peak under load.
# Asserts nothing.
#   bench/load.sh [build folder] [seconds per run] [all | cad]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/native}"
secs="${2:-5}"
part="${3:-all}"
tmp=$(mktemp -d)
gw=""; ng=""
trap 'kill $gw $ng 2>/dev/null || true; rm -rf "$tmp"' EXIT

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
full=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
review=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
# Starts a gateway whose CAD tool is $1, in a folder of its own; sets gport and gw (the stand-in's sessions inherit
# the gateway's environment: its test tools, echo among them, are listed then).
startGateway() {
  gport=$(port)
  local dir="$tmp/gw-$gport"
  mkdir -p "$dir"
  cat >"$dir/config.json" <<JSON
{"listen":"127.0.0.1:$gport","full_token":"$full","review_token":"$review",
 "draftmill_cli":"$1","work_root":"$dir/work","log_dir":"$dir/logs"}
JSON
  DRAFTMILL_STANDIN_TEST_TOOLS=1 "$build/deskward" -config "$dir/config.json" 2>"$dir/gw.err" &
  gw=$!
  for _ in $(seq 100); do curl -fs "http://127.0.0.1:$gport/healthz" >/dev/null && break; sleep 0.05; done
  sleep 1
}
startGateway "$PWD/$build/standins/draftmill-standin"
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
report() {  # key, label, wrk output[, note]
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$3")
  p50=$(awk '$1=="50%" {print $2}' <<<"$3")
  p99=$(awk '$1=="99%" {print $2}' <<<"$3")
  printf '%-28s %12s req/s   p50 %-9s p99 %-9s %s\n' "$2" "$rps" "$p50" "$p99" "${4:-}"
  echo "$1 $rps" >>"$tmp/results"
}
# The processor time the host took from this machine (steal) since the reading $1, in percent: on a virtual
# machine a round with much of it measured the neighbours, not the gateway.
cpuTimes() { awk '/^cpu / {t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $9}' /proc/stat; }
stealSince() {
  read -r t0 s0 <<<"$1"
  read -r t1 s1 <<<"$(cpuTimes)"
  awk -v a="$((t1 - t0))" -v b="$((s1 - s0))" 'BEGIN { printf "steal %.0f%%", (a > 0 ? 100 * b / a : 0) }'
}
# Milliseconds of a wrk latency figure such as 412.00us, 1.20ms or 2.00s.
millis() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /[0-9]s$/) n *= 1000; printf "%.3f", n }'; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

echo "cores: $(nproc); $secs s per run"
if [ "$part" = all ]; then
  for conns in 1 64; do
    t=$(( conns < threads ? conns : threads ))
    report "nginx$conns" "nginx static, $conns conn" \
      "$(wrk -t"$t" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$nport/ping.json")"
    for m in ping tools_list; do
      report "$m$conns" "gateway $m, $conns conn" \
        "$(wrk -t"$t" -c"$conns" -d"${secs}s" --latency -s "$tmp/$m.lua" "http://127.0.0.1:$gport/mcp-review")"
    done
  done
fi

# cad_echo: one job per connection, each wrk thread with one connection, so that the calls of one connection go
# to its own job's session.
jobs=16
cat >"$tmp/cad.lua" <<LUA
local next = 1
function setup(thread)
  thread:set("job", "bench-" .. next)
  next = next + 1
end
function init(args)
  req = wrk.format("POST", nil, {["Authorization"] = "Bearer $full", ["Content-Type"] = "application/json"},
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"cad_echo","arguments":{"job":"' .. job .. '","x":1}}}')
end
function request() return req end
function response(status, headers, body)
  if status ~= 200 or not body:find('"content"') or body:find('"isError"') then
    io.stderr:write("unexpected answer: " .. status .. " " .. body .. "\\n")
  end
end
LUA
col() { awk -v k="$1" -v c="$2" '$1 == k {print $c}' "$tmp/rounds"; }

# Three interleaved rounds of ping and cad_echo at 1 and at $jobs connections on the running gateway, whose CAD
# tool is named by $1; prints the medians, the two ratios and the memory before and after the calls.
cadRounds() {
  for j in $(seq 1 $jobs); do
    curl -fs -o /dev/null -H "Authorization: Bearer $full" -H "Content-Type: application/json" \
      -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"job_open","arguments":{"job":"bench-'"$j"'"}}}' \
      "http://127.0.0.1:$gport/mcp"
  done
  # One call first on each job, so that no round pays for a session start.
  wrk -t"$jobs" -c"$jobs" -d1s -s "$tmp/cad.lua" "http://127.0.0.1:$gport/mcp" >/dev/null 2>"$tmp/cad.err"
  local warm calls=0 out at
  warm=$(awk '/VmRSS/ {print $2}' /proc/$gw/status)
  : >"$tmp/rounds"
  for round in 1 2 3; do
    for conns in 1 $jobs; do
      at=$(cpuTimes)
      out=$(wrk -t"$conns" -c"$conns" -d"${secs}s" --latency -s "$tmp/ping.lua" "http://127.0.0.1:$gport/mcp-review")
      report "ping$conns" "round $round: ping, $conns conn" "$out" "$(stealSince "$at")"
      echo "ping$conns $(awk '/Requests\/sec/ {print $2}' <<<"$out") $(millis "$(awk '$1=="50%" {print $2}' <<<"$out")")" \
        >>"$tmp/rounds"
      at=$(cpuTimes)
      out=$(wrk -t"$conns" -c"$conns" -d"${secs}s" --latency -s "$tmp/cad.lua" "http://127.0.0.1:$gport/mcp" 2>>"$tmp/cad.err")
      report "cad$conns" "round $round: cad_echo, $conns conn" "$out" "$(stealSince "$at")"
      calls=$((calls + $(awk '/requests in/ {print $1}' <<<"$out")))
      echo "cad$conns $(awk '/Requests\/sec/ {print $2}' <<<"$out") $(millis "$(awk '$1=="50%" {print $2}' <<<"$out")")" \
        >>"$tmp/rounds"
    done
  done
  local bad
  bad=$(grep -c "unexpected answer" "$tmp/cad.err" || true)
  [ "$bad" -gt 0 ] && { echo "cad_echo: $bad unexpected answers, the first:"; grep -m1 "unexpected answer" "$tmp/cad.err"; }
  local pingP50 cadP50 pingRps cadRps
  pingP50=$(median3 $(col ping1 3)); cadP50=$(median3 $(col cad1 3))
  pingRps=$(median3 $(col "ping$jobs" 2)); cadRps=$(median3 $(col "cad$jobs" 2))
  echo "$1, medians of 3 rounds: 1 conn p50 ping ${pingP50} ms, cad_echo ${cadP50} ms; $jobs conn req/s ping ${pingRps}, cad_echo ${cadRps}"
  awk -v a="$cadP50" -v b="$pingP50" -v c="$cadRps" -v d="$pingRps" -v n="$jobs" -v who="$1" 'BEGIN {
    printf "%s: 1 conn: cad_echo p50 / ping p50 = %.2f (goal <= 1.6)   %d conn on %d jobs: cad_echo req/s / ping req/s = %.2f (goal >= 0.5)\n", who, a / b, n, n, c / d }'
  # A call leaves nothing behind: the resident memory after all the rounds' calls is that after the warm-up.
  echo "$1: gateway resident memory ${warm} kB after the warm-up, $(awk '/VmRSS/ {print $2}' /proc/$gw/status) kB after $calls cad_echo calls"
}

cadRounds "stand-in CAD tool"
peak=$(awk '/VmHWM/ {print $2}' /proc/$gw/status)
echo "gateway resident memory: idle after start ${idle} kB, peak under load ${peak} kB"
if [ "$part" = all ]; then
  awk '{v[$1]=$2} END {printf "ping at 64 connections / nginx at 64 connections: %.2f\n", v["ping64"]/v["nginx64"]}' "$tmp/results"
fi
kill $gw
wait $gw 2>/dev/null || true
startGateway "$PWD/$build/bench/bench_echo_child"
cadRounds "bench echo child"
