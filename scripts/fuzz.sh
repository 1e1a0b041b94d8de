#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) into build/fuzz and runs each
# for a bounded time on a copy of its seed corpus (fuzz/corpus/<target>), so the repository stays clean. Fails
# when a target finds a crash, a sanitizer report or a broken property; the input is kept under
# build/fuzz/findings. DW_FUZZ_SECONDS sets the time per target (30); as many targets run at once as there are
# cores.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/fuzz
seconds="${DW_FUZZ_SECONDS:-30}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" -j"$(nproc)"

targets=()
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
done
[ -x /usr/bin/llvm-symbolizer-14 ] && export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
rm -rf "$dir/work" "$dir/logs" "$dir/findings"
mkdir -p "$dir/work" "$dir/logs" "$dir/findings"

run() {
  local t="$1" work="$dir/work/$1" rc=0
  mkdir -p "$work"
  cp fuzz/corpus/"$t"/* "$work"/
  # Leaks are not looked for: the readers under test keep no state between inputs.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$dir/findings/$t-" "$work" >"$dir/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$dir/logs/$t.rc"
}

slots=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  if [ "$(cat "$dir/logs/$t.rc")" = 0 ]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$t.log" | tail -1)
    echo "fuzz $t: ${execs:-?} executions, no finding"
  else
    failed=1
    echo "fuzz $t: FINDING (log $dir/logs/$t.log)"
    grep -E "ERROR|runtime error|check failed|Test unit written" "$dir/logs/$t.log" | head -20 || true
  fi
done
exit "$failed"
