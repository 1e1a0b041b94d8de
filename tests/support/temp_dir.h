// A fresh folder for one test.
#pragma once

#include <filesystem>

namespace dw::test {

// A new, empty folder with a random name under the system's temporary folder; removed, with all it holds, with
// the object.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dw::test
