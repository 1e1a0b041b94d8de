#!/usr/bin/env bash
# Sets up, builds and runs the gateway on this machine with the bundled stand-in CAD tool.
# The first run writes demo/config.json with fresh random tokens and prints them once; later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/native
root="$PWD/demo"
cfg="$root/config.json"
if [ ! -f "$cfg" ]; then
  mkdir -p "$root"
  token() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
  full=$(token)
  review=$(token)
  umask 077
  cat >"$cfg" <<JSON
{
  "listen": "127.0.0.1:8765",
  "public_base": "http://127.0.0.1:8765",
  "full_token": "$full",
  "review_token": "$review",
  "draftmill_cli": "$PWD/build/native/standins/draftmill-standin",
  "work_root": "$root/work",
  "log_dir": "$root/logs",
  "idle_minutes": 240
}
JSON
  chmod 600 "$cfg"
  echo "Wrote $cfg (readable by you only). The tokens are shown this once:"
  echo "  scope full   (http://127.0.0.1:8765/mcp):        $full"
  echo "  scope review (http://127.0.0.1:8765/mcp-review): $review"
fi
echo "deskward listening on 127.0.0.1:8765 with the stand-in CAD tool (Ctrl-C ends it)"
exec build/native/deskward -config "$cfg"
