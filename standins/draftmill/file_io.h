// Whole-file reads and writes by UTF-8 path (wide paths on Windows).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace standin {

std::filesystem::path utf8Path(const std::string& s);

// Errors read "cannot open <path>: <why>" and "cannot write <path>: <why>".
std::expected<std::string, std::string> readFile(const std::string& path);
std::expected<void, std::string> writeFile(const std::string& path, std::string_view data);

// The extension in lower case with its dot (".dxf"), or "" when the last
// part of the path has none.
std::string lowerExtension(const std::string& path);

}  // namespace standin
