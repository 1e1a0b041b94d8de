// A file opened for reading at any offset; for serving downloads without holding the file in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/time.h"

namespace dw {

class fileReader {
 public:
  virtual ~fileReader() = default;
  // Opens path for reading (shared with other readers and writers); the error holds the system's text.
  static result<std::unique_ptr<fileReader>> open(const std::filesystem::path& path);
  // Facts of the opened file.
  virtual result<int64_t> size() = 0;
  virtual result<wallClock::time_point> modified() = 0;
  // The path of the opened file as the system names it now, links resolved: what was opened, whatever the path
  // it was opened by leads to by now (on Linux from /proc/self/fd).
  virtual result<std::filesystem::path> realPath() = 0;
  // How many names (hard links) the opened file has in its file system; 1 for a file that only the path it was
  // opened by names. A reader that no file of the disk stands behind has its one name.
  virtual result<uint64_t> linkCount() { return uint64_t(1); }
  // Reads up to n bytes at offset; 0 at the end of the file.
  virtual result<size_t> readAt(int64_t offset, char* buf, size_t n) = 0;
};

}  // namespace dw
