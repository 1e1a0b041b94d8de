#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the native build and its tests, the real-client suite
# against it, the fuzz targets for a bounded time, a ThreadSanitizer build of the concurrency suites, an
# AddressSanitizer+UBSan build, the Windows cross build whose test binary runs under Wine, and the Windows release
# zip. Fails when any test fails or a fuzz target finds something. Each stage prints its wall time at its end, and
# the last lines list them all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON
times=()

stage() {  # name, function
  local name="$1" start=$SECONDS
  echo "== $name"
  "$2"
  local took=$((SECONDS - start))
  echo "== $name: $took s"
  times+=("$(printf '%-44s %5d s' "$name" "$took")")
}

setup() { bash scripts/setup.sh; }
format() { bash scripts/format-check.sh; }

native() {
  bash scripts/build.sh build/native
  (cd build/native && ctest --output-on-failure --timeout 1200)
  bash tests/demo_test.sh build/native
}

clients() { bash tests/clients/run.sh build/native; }

fuzz() { bash scripts/fuzz.sh; }

# Sessions, pool, links, job locks, the HTTP server and contexts; only their test units are compiled.
tsan() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_TSAN=ON -DDW_WERROR=OFF -DDW_BENCH=OFF \
    -DDW_TEST_ONLY='(cad_session|cad_pool|download_links|job_tools|http_server|context)_test\.cc' >/dev/null
  cmake --build build/tsan -j"$jobs" --target deskward_tests
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./deskward_tests \
    --gtest_filter='cadSessionTest.*:cadPoolTest.*:downloadTest.*:fileLinkTest.*:jobToolsTest.*:httpServerTest.*:httpServerBudgetTest.*:httpServerWriteStallTest.*:httpServerDrainTest.*:contextTest.*-httpServerTest.stalledDownloadsHoldLittleMemory')
}

# -O1 with line tables only: the sanitizers find the same faults, and the build takes half the time of -O2 -g.
# Beast trips g++ 12's maybe-uninitialized analysis under the sanitizers, so warnings stay warnings here.
asan() {
  bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DDW_SANITIZE=ON -DDW_WERROR=OFF -DDW_BENCH=OFF
  (cd build/asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --timeout 1800)
}

windows() {
  cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_WERROR="$werror" -DDW_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
  cmake --build build/win -j"$jobs"
  export WINEPREFIX="$PWD/build/win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  (cd build/win && ctest --output-on-failure --timeout 1800)
  echo "== Windows release zip"
  bash scripts/check-windows-package.sh
  wineserver -k || true
}

stage "setup" setup
stage "format check" format
stage "native build and tests" native
stage "real MCP clients against the native build" clients
stage "fuzz targets, a bounded run of each" fuzz
stage "ThreadSanitizer build, concurrency suites" tsan
stage "AddressSanitizer + UBSan build and tests" asan
stage "Windows cross build, Wine tests, release zip" windows
echo "== stage times on $jobs cores"
printf '%s\n' "${times[@]}"
echo "all tests passed"
