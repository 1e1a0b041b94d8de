// The powershell.exe stand-in in tests: where it is, a skip for builds without it, and its folder put in front of
// PATH so that the Windows tools find it as they find powershell.exe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/env_var.h"

namespace dw::test {

// The stand-in's powershell.exe, absolute, or empty when the build has none (the tests that need it then skip).
std::filesystem::path powerShellStandin();

// Skips the test when the build has no powershell.exe stand-in.
#define DW_NEED_POWERSHELL_STANDIN()                                                                         \
  do {                                                                                                       \
    if (::dw::test::powerShellStandin().empty()) GTEST_SKIP() << "the powershell.exe stand-in is not built"; \
  } while (0)

// Puts the stand-in's folder in front of PATH for the life of the object; leaves PATH alone when the build has no
// stand-in. The folder is absolute, so that a Windows search (which skips rooted paths without a drive) takes it
// too.
class powerShellOnPath {
 public:
  powerShellOnPath();

 private:
  std::optional<envVar> path_;
};

}  // namespace dw::test
