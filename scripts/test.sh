#!/usr/bin/env bash
# Sets up, builds and runs every test: the native build, the real-client suite against it, the fuzz targets for a
# bounded time, a ThreadSanitizer build of the concurrency suites, an AddressSanitizer+UBSan build, the Windows
# cross build whose test binary runs under Wine, and the Windows release zip. Fails when any test fails or a fuzz
# target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== format check"
bash scripts/format-check.sh

echo "== native build and tests"
bash scripts/build.sh build/native
(cd build/native && ctest --output-on-failure --timeout 1200)

echo "== real MCP clients against the native build"
bash tests/clients/run.sh build/native

echo "== fuzz targets: build and a bounded run of each"
start=$SECONDS
bash scripts/fuzz.sh
echo "== fuzz: $((SECONDS - start)) s"

echo "== ThreadSanitizer build and the concurrency suites"
# Sessions, pool, links, job locks, the HTTP server and contexts; only their test units are compiled. The test of
# a download's resident memory is left out: the sanitizer's shadow memory makes its figure meaningless.
start=$SECONDS
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_TSAN=ON -DDW_WERROR=OFF \
  -DDW_TEST_ONLY='(cad_session|cad_pool|download_links|job_tools|http_server|text)_test\.cc' >/dev/null
cmake --build build/tsan -j"$jobs" --target deskward_tests
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./deskward_tests \
  --gtest_filter='cadSessionTest.*:cadPoolTest.*:downloadTest.*:fileLinkTest.*:jobToolsTest.*:httpServerTest.*:contextTest.*-httpServerTest.stalledDownloadsHoldLittleMemory')
echo "== tsan: $((SECONDS - start)) s"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
# Beast trips g++ 12's maybe-uninitialized analysis under the sanitizers, so warnings stay warnings here.
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDW_SANITIZE=ON -DDW_WERROR=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure --timeout 1800)

echo "== Windows cross build and tests under Wine"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_WERROR="$werror" \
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
echo "all tests passed"
