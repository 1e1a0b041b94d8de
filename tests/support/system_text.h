// The system's own words for the errors that tests provoke, as the platform layer reports them (on Windows the
// message of FormatMessage without its line break, on POSIX the C library's text).
#pragma once

#include <cstdint>
#include <string>

namespace dw::test {

#ifdef _WIN32
// The message of a Win32 error code.
std::string systemText(uint32_t code);
#endif

// A file that is not there.
std::string notFoundText();

// A path whose folder is not there.
std::string folderNotFoundText();

}  // namespace dw::test
