#!/usr/bin/env bash
# Builds the gateway, the stand-ins and the tests natively into build/native (or the folder in $1).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build/native}"
shift || true
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
