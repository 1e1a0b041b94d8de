/*
 * Moves whole files in binary mode, so that line ends stay as they are on Windows too.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace dw::test {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& p, std::string_view data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string letters(size_t n) {
  std::string s;
  // i / 13 shifts the pattern by one more every 13 letters: i = 12 gives 84 % 26 = 6, 'g', and i =
  // 13 gives 92 % 26 = 14, 'o', not 'n'.
  for (size_t i = 0; i < n; i++) s.push_back(char('a' + (i * 7 + i / 13) % 26));
  return s;
}

}  // namespace dw::test
