// Test helper: the system's own words for the errors that tests provoke, as the platform layer reports them
// (on Windows the message of FormatMessage without its line break, on POSIX the C library's text).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#endif

#include <filesystem>
#include <string>

#include "base/text.h"

namespace dw {

#ifdef _WIN32
inline std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w(buf, n);
  LocalFree(buf);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  return utf8Of(std::filesystem::path(w));
}
#endif

// A file that is not there.
inline std::string notFoundText() {
#ifdef _WIN32
  return systemText(ERROR_FILE_NOT_FOUND);
#else
  return std::strerror(ENOENT);
#endif
}

// A path whose folder is not there.
inline std::string folderNotFoundText() {
#ifdef _WIN32
  return systemText(ERROR_PATH_NOT_FOUND);
#else
  return std::strerror(ENOENT);
#endif
}

}  // namespace dw
