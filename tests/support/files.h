// Whole files for tests, read and written as bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dw::test {

// The file's bytes; "" when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Creates the parent folders and replaces the file with data.
void writeFile(const std::filesystem::path& p, std::string_view data);

// n lower-case letters whose pattern repeats only every 338 bytes, so that a piece read from the wrong place shows.
std::string letters(size_t n);

}  // namespace dw::test
