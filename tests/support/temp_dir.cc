#include "support/temp_dir.h"

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

namespace dw::test {

tempDir::tempDir() {
  std::random_device rd;
  std::ostringstream name;
  name << "deskward-test-" << std::hex << rd() << rd();
  path_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path_);
}

tempDir::~tempDir() {
  std::error_code ec;
  // A child killed a moment ago may still hold its folder on Windows; try a few times.
  for (int i = 0; i < 20; i++) {
    std::filesystem::remove_all(path_, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dw::test
