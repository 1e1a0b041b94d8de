/*
 * Asks the Windows API for each fact and turns its UTF-16 answers into UTF-8 with narrow.
 */
#include <windows.h>

#include "platform/system_facts.h"
#include "platform/win32_text.h"

namespace dw {

std::string hostName() {
  DWORD n = 0;
  // This call has no buffer and only sets n to the size needed, the final NUL included.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &n)) return {};
  // After success n is the length without the NUL, one less than the buffer's size.
  return narrow(std::wstring_view(buf.data(), n));
}

std::string userName() {
  wchar_t buf[257];  // UNLEN + 1
  DWORD n = 257;
  if (!GetUserNameW(buf, &n) || n == 0) return {};
  // n counts the final NUL.
  return narrow(std::wstring_view(buf, n - 1));
}

uint64_t uptimeMillis() { return GetTickCount64(); }

uint32_t sessionId() {
  DWORD id = 0;
  // On failure id keeps its 0, which is the answer for an unknown session.
  ProcessIdToSessionId(GetCurrentProcessId(), &id);
  return id;
}

int64_t processId() { return GetCurrentProcessId(); }

double diskFreeGB(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  std::wstring w = widen(path);
  ULARGE_INTEGER avail, total, free;
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, &total, &free)) return -1;
  return static_cast<double>(avail.QuadPart) * (1.0 / 1073741824.0);
}

std::string systemDriveRoot() { return "C:\\"; }

}  // namespace dw
