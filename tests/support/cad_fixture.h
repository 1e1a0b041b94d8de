// The stand-in CAD tool in tests: where it is, a skip for builds without it, and a temporary work root with a
// configuration that runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/config.h"
#include "support/temp_dir.h"

namespace dw::test {

// The stand-in's path, or empty when the build has none (the tests that need it then skip).
std::string standinCad();

// Skips the test when the build has no stand-in.
#define DW_NEED_STANDIN()                                                         \
  do {                                                                            \
    if (::dw::test::standinCad().empty()) GTEST_SKIP() << "no stand-in CAD tool"; \
  } while (0)

// A work root "work" and a log folder "logs" in a temporary folder, and a configuration for them that runs the
// stand-in (or the CAD tool given) with an idle time of one minute.
struct cadFixture {
  tempDir root;
  std::filesystem::path workRoot = root.path() / "work";
  std::filesystem::path logDir = root.path() / "logs";
  config cfg;

  explicit cadFixture(std::string draftmillCLI = standinCad());
  // A job folder under the work root, created.
  std::filesystem::path jobFolder(const std::string& job) const;
  // The file that the job's session writes the stand-in's standard error to.
  std::filesystem::path stderrLog(const std::string& job) const;
};

}  // namespace dw::test
