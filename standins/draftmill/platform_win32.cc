/*
 * Fetches arguments and environment variables through the wide Windows API and converts them to
 * UTF-8 with narrow, while widen takes variable names the other way.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>

#include "platform.h"

namespace standin {

namespace {

std::string narrow(const wchar_t* w, int len) {
  // A zero length makes WideCharToMultiByte fail, so empty text returns early.
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  // Length -1 counts the terminating null, which must not stay in the string.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

void initStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargs = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargs) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargs[i], lstrlenW(wargs[i])));
  LocalFree(wargs);
  return out;
}

std::optional<std::string> envVar(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  // n includes the terminator, got does not: "abc" gives 4, then 3. got >= n means the value grew
  // between the calls.
  if (got >= n) return std::nullopt;
  return narrow(buf.data(), static_cast<int>(got));
}

}  // namespace standin
