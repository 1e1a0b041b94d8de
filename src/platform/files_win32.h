// What the win32 halves of the platform share about open handles; included by them only, never by code outside
// src/platform.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace dw {

// The path of the file or folder open as h, as the system names it now with every link resolved, in the form
// "C:\\x" or "\\\\server\\share\\x" (without the "\\\\?\\" prefix). The error holds the system's text.
result<std::filesystem::path> finalPathOf(HANDLE h);

// The number of names (hard links) of the file open as h; nullopt when the system cannot tell.
std::optional<uint64_t> linkCountOf(HANDLE h);

}  // namespace dw
