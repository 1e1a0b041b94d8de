#!/usr/bin/env bash
# Builds the Windows release zip and checks it: the three files are in it, deskward.exe imports only DLLs of
# Windows itself, carries its manifest and version resource, says its version with -version, and it starts
# under Wine with the example config.json once its token placeholders are filled (answering /healthz on
# 127.0.0.1 with the project's version), then it is stopped. Uses the Wine prefix of the
# test command (build/win/wineprefix), creating it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
zip=$(bash scripts/package-windows.sh | tail -n 1)
version=$(sed -n 's/^project(deskward VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
fail() {
  echo "check-windows-package: $*" >&2
  exit 1
}
[ "$(basename "$zip")" = "deskward-$version-windows-x64.zip" ] || fail "unexpected zip name $zip"

listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "README-windows.md config.json deskward.exe " ] || fail "zip holds: $listed"

work="$PWD/build/win/package-check"
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work/app"
exe="$work/app/deskward.exe"

# The DLLs of Windows itself; anything else (libstdc++, libgcc, libwinpthread...) would have to be shipped.
system_dlls=" kernel32.dll advapi32.dll bcrypt.dll msvcrt.dll ws2_32.dll mswsock.dll shell32.dll user32.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || fail "no imports found in deskward.exe"
for dll in $imports; do
  case "$system_dlls" in
    *" $dll "*) ;;
    *) fail "deskward.exe imports $dll, which is not a Windows system DLL" ;;
  esac
done
echo "imports only system DLLs: $(echo $imports)"

# The manifest (resource type 24) and the version resource (type 16), each with the project's version, so that
# Explorer's properties and an upgrade check see what is installed.
rsrc=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory section/,/^$/p')
grep -q "Entry: ID: 0x000018," <<<"$rsrc" || fail "deskward.exe has no manifest"
grep -q "Entry: ID: 0x000010," <<<"$rsrc" || fail "deskward.exe has no version resource"
for needle in '<requestedExecutionLevel level="asInvoker"' '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
  "name=\"deskward\" version=\"$version.0\""; do
  grep -aqF "$needle" "$exe" || fail "the manifest lacks $needle"
done
# The version strings are UTF-16LE, each value right after its key.
wide=$(x86_64-w64-mingw32-strings -el "$exe")
for pair in "ProductName=deskward" "ProductVersion=$version" "FileVersion=$version" "OriginalFilename=deskward.exe"; do
  key=${pair%%=*}
  got=$(grep -x -A1 "$key" <<<"$wide" | sed -n 2p)
  [ "$got" = "${pair#*=}" ] || fail "version resource: $key is '$got', not '${pair#*=}'"
done
echo "manifest and version resource: $version"

# The example with its placeholders filled, a random loopback port (another one when it is taken) and folders
# of its own.
grep -q '"PUT-THE-FULL-TOKEN-HERE"' "$work/app/config.json" || fail "full_token placeholder missing"
grep -q '"PUT-THE-REVIEW-TOKEN-HERE"' "$work/app/config.json" || fail "review_token placeholder missing"
export WINEPREFIX="$PWD/build/win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
said=$(wine "$exe" -version | tr -d '\r')
[ "$said" = "deskward $version" ] || fail "deskward.exe -version says: $said"
# Wine maps the Unix root to Z:, and Windows takes "/" as a separator, so no backslash needs escaping.
work_win="Z:$work"
full=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
review=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')

started=""
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  sed -e "s/PUT-THE-FULL-TOKEN-HERE/$full/" -e "s/PUT-THE-REVIEW-TOKEN-HERE/$review/" \
    -e "s/\"127\.0\.0\.1:8765\"/\"127.0.0.1:$port\"/" \
    -e "s|\"C:\\\\\\\\ZEM\\\\\\\\work\"|\"$work_win/work\"|" \
    -e "s|\"C:\\\\\\\\ZEM\\\\\\\\logs\"|\"$work_win/logs\"|" \
    "$work/app/config.json" >"$work/config.json"
  grep -q "127.0.0.1:$port" "$work/config.json" || fail "could not set the port in the example"
  grep -q "\"$work_win/logs\"" "$work/config.json" || fail "could not set log_dir in the example"
  wine "$exe" -config "$work_win/config.json" 2>"$work/stderr.txt" &
  pid=$!
  for _ in $(seq 1 100); do
    if health=$(curl -sf --max-time 2 "http://127.0.0.1:$port/healthz"); then
      started=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$started" ] && break
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q "listen tcp" "$work/stderr.txt" || break
done
if [ -z "$started" ]; then
  cat "$work/stderr.txt" >&2
  fail "deskward.exe did not answer /healthz under Wine"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "healthz: $health"
case "$health" in
  *'"ok":true'*'"version":"'"$version"'"'*) ;;
  *) fail "unexpected health report: $health" ;;
esac
grep -q '"event":"start"' "$work"/logs/deskward-*.jsonl || fail "no start event in the example's log folder"
! grep -q -e "$full" -e "$review" "$work"/logs/deskward-*.jsonl "$work/stderr.txt" || fail "a token was logged"
rm -rf "$work"
echo "windows package ok: $zip"
