/*
 * Converts in two passes, one to measure and one to fill, and builds system messages on top of
 * narrow.
 */
#include "platform/win32_text.h"

#include <windows.h>

namespace dw {

std::string narrow(std::wstring_view w) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (w.empty()) return {};
  // With an explicit length no final NUL is counted: one UTF-16 unit for "é" gives n = 2.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string systemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  // Inserts such as %1 stay as they are, since no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring_view w = n > 0 && buf ? std::wstring_view(buf, n) : std::wstring_view();
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
  std::string s = narrow(w);
  // w views this buffer, so it is freed only after narrow has copied the text.
  if (buf) LocalFree(buf);
  if (s.empty()) return "Windows error " + std::to_string(code);
  return s;
}

}  // namespace dw
