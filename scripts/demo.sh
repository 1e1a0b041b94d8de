#!/usr/bin/env bash
# Sets up, builds and runs the gateway on this machine with the bundled stand-ins of the CAD tool and of
# powershell.exe. The first run writes demo/config.json with fresh random tokens and prints them once; later runs
# keep the tokens and write the rest again.
#   --port N     the port on 127.0.0.1 (or DESKWARD_PORT; default 8765), on every run
#   --no-build   skip setup and build, and use what build/native holds
#   -v           the gateway prints a line per request
# DESKWARD_DEMO_DIR moves the demo folder (default demo/ in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
port="${DESKWARD_PORT:-8765}"
build=1
flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="${2:?--port needs a number}"; shift 2 ;;
    --port=*) port="${1#--port=}"; shift ;;
    --no-build) build=0; shift ;;
    -v) flags+=(-v); shift ;;
    *) echo "usage: $0 [--port N] [--no-build] [-v]" >&2; exit 2 ;;
  esac
done
case "$port" in
  '' | *[!0-9]*) echo "port must be a number: $port" >&2; exit 2 ;;
esac
if [ "$build" = 1 ]; then
  bash scripts/setup.sh
  bash scripts/build.sh build/native
fi
root="${DESKWARD_DEMO_DIR:-$PWD/demo}"
cfg="$root/config.json"
mkdir -p "$root"
token() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
keyOf() { sed -n "s/^ *\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$cfg"; }
fresh=0
if [ -f "$cfg" ]; then
  full=$(keyOf full_token)
  review=$(keyOf review_token)
fi
if [ -z "${full:-}" ] || [ -z "${review:-}" ]; then
  full=$(token)
  review=$(token)
  fresh=1
fi
# Owner-only rights for the file alone: the umask is set in a subshell, so the gateway started below keeps the
# caller's and makes its job folders 0755 and files 0644.
(
  umask 077
  cat >"$cfg.next" <<JSON
{
  "listen": "127.0.0.1:$port",
  "public_base": "http://127.0.0.1:$port",
  "full_token": "$full",
  "review_token": "$review",
  "draftmill_cli": "$PWD/build/native/standins/draftmill-standin",
  "work_root": "$root/work",
  "log_dir": "$root/logs",
  "idle_minutes": 240
}
JSON
  chmod 600 "$cfg.next"
  mv "$cfg.next" "$cfg"
)
if [ "$fresh" = 1 ]; then
  echo "Wrote $cfg (readable by you only). The tokens are shown this once and stay in that file:"
  echo "  scope full   (http://127.0.0.1:$port/mcp):        $full"
  echo "  scope review (http://127.0.0.1:$port/mcp-review): $review"
fi
# The Windows tools start "powershell.exe" through PATH: the stand-in's folder goes first.
export PATH="$PWD/build/native/standins/powershell:$PATH"
build/native/deskward -config "$cfg" "${flags[@]}" &
gw=$!
trap 'kill -TERM "$gw" 2>/dev/null || true' INT TERM
for _ in $(seq 1 200); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/healthz" 2>/dev/null; then
    echo "deskward listening on 127.0.0.1:$port with the stand-in CAD tool and powershell.exe (Ctrl-C ends it)"
    break
  fi
  kill -0 "$gw" 2>/dev/null || break
  sleep 0.05
done
status=0
wait "$gw" || status=$?
# A signal to this script interrupts the first wait; the gateway's own stop follows.
if kill -0 "$gw" 2>/dev/null; then
  status=0
  wait "$gw" || status=$?
fi
exit "$status"
