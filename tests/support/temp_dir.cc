#include "support/temp_dir.h"

#include <chrono>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace dw::test {
namespace {

// Removes p and all it holds. A folder's entries are all read, and its listing closed, before any of them goes:
// the library's remove_all removes entries while its listing is open, which under Wine once spun without end on
// a folder that a test had just left.
void removeTree(const std::filesystem::path& p, std::error_code& ec) {
  auto st = std::filesystem::symlink_status(p, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) {
    if (st.type() == std::filesystem::file_type::not_found) ec.clear();
    return;
  }
  if (st.type() == std::filesystem::file_type::directory) {
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return;
    for (const auto& e : entries) {
      removeTree(e, ec);
      if (ec) return;
    }
  }
  std::filesystem::remove(p, ec);
}

}  // namespace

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
    removeTree(path_, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dw::test
