/*
 * Reads and writes whole files and picks out extensions, reporting failures as message strings
 * that include the path. Both file functions convert the path with utf8Path and check for folders
 * first, so that common mistakes get a clear message.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace standin {

// Going through char8_t makes the library take the bytes as UTF-8 rather than in the platform's
// narrow encoding, which matters on Windows.
std::filesystem::path utf8Path(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::expected<std::string, std::string> readFile(const std::string& path) {
  std::filesystem::path p = utf8Path(path);
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (!std::filesystem::exists(st)) return std::unexpected("cannot open " + path + ": no such file");
  if (std::filesystem::is_directory(st)) return std::unexpected("cannot open " + path + ": it is a folder");
  // Cleared so that an older error is not reported; if opening sets none, the fixed text is used.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::string why = errno ? std::strerror(errno) : "it cannot be opened";
    return std::unexpected("cannot open " + path + ": " + why);
  }
  std::ostringstream buf;
  // An empty file sets the fail bit on buf, not on in, so it yields an empty string.
  buf << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot open " + path + ": read error");
  return buf.str();
}

std::expected<void, std::string> writeFile(const std::string& path, std::string_view data) {
  std::filesystem::path p = utf8Path(path);
  std::error_code ec;
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    return std::unexpected("cannot write " + path + ": its folder does not exist");
  }
  if (std::filesystem::is_directory(p, ec)) return std::unexpected("cannot write " + path + ": it is a folder");
  errno = 0;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::string why = errno ? std::strerror(errno) : "it cannot be created";
    return std::unexpected("cannot write " + path + ": " + why);
  }
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a full disk may show only after it.
  out.close();
  if (!out) return std::unexpected("cannot write " + path + ": write error");
  return {};
}

std::string lowerExtension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace standin
