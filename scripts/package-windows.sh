#!/usr/bin/env bash
# Builds the Windows release (mingw-w64, fully static, Release, in build/win as the test command configures it)
# and writes dist/deskward-<version>-windows-x64.zip: deskward.exe, the example config.json (token
# placeholders only) and README-windows.md. The version is the one of project() in CMakeLists.txt. Prints the
# zip's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(deskward VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package-windows: no version in the project() line of CMakeLists.txt" >&2
  exit 1
fi
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release -DDW_WERROR="$werror" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
cmake --build build/win -j"${DW_JOBS:-$(nproc)}" --target deskward

name="deskward-$version-windows-x64"
stage="build/win/package/$name"
rm -rf "$stage"
mkdir -p "$stage" dist
cp build/win/deskward.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/deskward.exe"
cp packaging/windows/config.json packaging/windows/README-windows.md "$stage/"
zip="$PWD/dist/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X "$zip" deskward.exe config.json README-windows.md)
echo "$zip"
