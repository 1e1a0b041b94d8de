#!/usr/bin/env bash
# The real-client suite against a built gateway: tests/clients/run.sh <build dir>.
# "tests/clients/run.sh --install" only installs the npm packages pinned by package-lock.json, and only when the
# lock file changed since the last install.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

install() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "client suite: node 20 or later with npm is needed" >&2
    exit 1
  fi
  local stamp="$here/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ "${1:-}" = "--install" ]; then
  install
  exit 0
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 <build dir> | --install" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
install
exec node "$here/suite.mjs" "$build"
