#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
// _setmode and _O_BINARY.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/args.h"
#include "platform/win32_text.h"

namespace dw {

std::vector<std::string> programArgs(int argc, char** argv) {
  // argv holds the arguments in the ANSI code page; the wide command line keeps every character.
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return argc <= 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; i++) out.push_back(narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void rawStandardError() { _setmode(_fileno(stderr), _O_BINARY); }

}  // namespace dw
