// Text at the Windows API's edge, for the win32 halves of platform/ and the test binary's main only (no other file
// includes this): UTF-8 to UTF-16 and back, and the system's words for an error code.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// UTF-16 to UTF-8 and back; what is not well formed becomes U+FFFD, as the system converts it.
std::string narrow(std::wstring_view w);
std::wstring widen(std::string_view s);

// The system's message for a GetLastError() code ("The system cannot find the file specified."), without the
// line break and blanks it ends with; "Windows error <code>" when the system has no message for it. code is a
// DWORD.
std::string systemMessage(unsigned long code);

}  // namespace dw
