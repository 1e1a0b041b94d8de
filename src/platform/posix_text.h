// Text at the POSIX API's edge, for the posix halves of platform/ only (no other file includes this): the
// system's words for an errno value.
#pragma once

#include <filesystem>
#include <string>

namespace dw {

// The system's message for an errno value ("No such file or directory"); "Unknown error <err>" when it has none.
std::string errnoText(int err);

// "<op> <path>: <errnoText(err)>", the path in UTF-8: the text of a failed call on one file.
std::string errnoText(const char* op, const std::filesystem::path& path, int err);

}  // namespace dw
