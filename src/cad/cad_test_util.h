// Test fixtures shared by the tests of the CAD sessions and of the tools that use them: a temporary work root
// with a configuration that points at the stand-in CAD tool, the stand-in's test controls, and checks that a
// child process and its descriptors are gone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "../../tests/test_env.h"
#include "base/config.h"
#include "base/text.h"

namespace dw::cadtest {

// The stand-in's path, or empty when the build has none (the tests that need it then skip).
inline std::string standinCad() {
#ifdef DW_STANDIN_CAD
  return DW_STANDIN_CAD;
#else
  return "";
#endif
}

using dw::envVar;

// A fresh folder under the system's temporary folder, removed with the object.
class tempDir {
 public:
  tempDir() {
    std::random_device rd;
    std::ostringstream name;
    name << "deskward-test-" << std::hex << rd() << rd();
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
  }
  ~tempDir() {
    std::error_code ec;
    // A child killed a moment ago may still hold its folder on Windows; try a few times.
    for (int i = 0; i < 20; i++) {
      std::filesystem::remove_all(path_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A work root "work" and a log folder "logs" in a temporary folder, and a configuration for them that runs the
// stand-in with an idle time of one minute.
struct cadFixture {
  tempDir root;
  std::filesystem::path workRoot = root.path() / "work";
  std::filesystem::path logDir = root.path() / "logs";
  config cfg;

  cadFixture() {
    std::filesystem::create_directories(workRoot);
    std::filesystem::create_directories(logDir);
    cfg.DraftmillCLI = standinCad();
    cfg.WorkRoot = utf8Of(workRoot);
    cfg.LogDir = utf8Of(logDir);
    cfg.IdleMinutes = 1;
  }
  // A job folder under the work root, created.
  std::filesystem::path jobFolder(const std::string& job) const {
    auto p = workRoot / job;
    std::filesystem::create_directories(p);
    return p;
  }
  std::filesystem::path stderrLog(const std::string& job) const {
    return logDir / ("draftmill-" + job + ".stderr.log");
  }
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls cond every 10 ms until it holds or limit passes; returns whether it held.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True once the process has ended (and, on POSIX, has been reaped).
inline bool processGone(int64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  return ::kill(static_cast<pid_t>(pid), 0) != 0;
#endif
}

// The number of open descriptors of this process; -1 where it cannot be counted (only Linux can).
inline int openDescriptors() {
#ifdef __linux__
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    n++;
  }
  return ec ? -1 : n;
#else
  return -1;
#endif
}

// Skips the test when the build has no stand-in.
#define DW_NEED_STANDIN()                                                            \
  do {                                                                               \
    if (::dw::cadtest::standinCad().empty()) GTEST_SKIP() << "no stand-in CAD tool"; \
  } while (0)

}  // namespace dw::cadtest
