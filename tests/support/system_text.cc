#include "support/system_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

#include <filesystem>

#include "base/text.h"

namespace dw::test {

#ifdef _WIN32
std::string systemText(uint32_t code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w(buf, n);
  LocalFree(buf);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  return utf8Of(std::filesystem::path(w));
}
#endif

std::string notFoundText() {
#ifdef _WIN32
  return systemText(ERROR_FILE_NOT_FOUND);
#else
  return std::strerror(ENOENT);
#endif
}

std::string folderNotFoundText() {
#ifdef _WIN32
  return systemText(ERROR_PATH_NOT_FOUND);
#else
  return std::strerror(ENOENT);
#endif
}

}  // namespace dw::test
