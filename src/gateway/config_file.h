// Loading the configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/error.h"

namespace dw {

inline constexpr const char* kDefaultConfigPath = "C:\\ZEM\\deskward\\config.json";

// Reads, decodes, completes and validates the file. Errors: the platform's read error naming the path and the
// system's reason ("open <path>: <reason>"; a file that is not a regular file is not read); "<path>: <parser
// message>" for a decoding failure; the token message; "draftmill_cli is required".
result<config> loadConfig(const std::string& path);
// The same for a file's text already read; path only names the file in the errors.
result<config> parseConfig(std::string_view text, const std::string& path);

// The keys, as the file names them and in the order of the record, whose values differ between a and b.
std::vector<std::string> changedKeys(const config& a, const config& b);
// Whether a running gateway keeps its value of the key until it restarts: the listening address, the two folders,
// and what the tool operations, the CAD sessions, the tool catalog and the version probe were given at start
// (public_base, draftmill_cli). The other keys a reload takes at once.
bool restartKey(std::string_view key);

}  // namespace dw
