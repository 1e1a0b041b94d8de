// What the win32 halves of the platform share about open handles; included by them only, never by code outside
// src/platform.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace dw {

// The path of the file or folder open as h, as the system names it now with every link resolved, in the form
// "C:\\x" or "\\\\server\\share\\x" (without the "\\\\?\\" prefix). The error holds the system's text.
result<std::filesystem::path> finalPathOf(HANDLE h);

// The number of names (hard links) of the file open as h; nullopt when the system cannot tell.
std::optional<uint64_t> linkCountOf(HANDLE h);

// p for a call of the wide file API: as it stands while it is short; from 248 characters on (a folder's limit, a
// file's is 260), absolute, cleaned and in the "\\\\?\\" form ("\\\\?\\UNC\\" for a share), which takes a path
// of any length whether or not long paths are enabled on the machine.
std::wstring winPath(const std::filesystem::path& p);

}  // namespace dw
