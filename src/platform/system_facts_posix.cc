/*
 * Answers each question with a direct system call and keeps no state. A failure comes back as an
 * empty string, 0 or -1, so callers have no error to unpack.
 */
#include <limits.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/system_facts.h"

namespace dw {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1];
  if (gethostname(buf, sizeof buf) != 0) return {};
  // POSIX leaves open whether a name cut to fit ends in a NUL, so one is set here.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

std::string userName() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest; 16384 bytes are used then.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

uint64_t uptimeMillis() {
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  // 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint32_t sessionId() {
  // Without a display the gateway is no one's desktop session, as a service is in session 0 on Windows.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return 0;
  pid_t sid = getsid(0);
  return sid > 0 ? static_cast<uint32_t>(sid) : 0;
}

int64_t processId() { return getpid(); }

double diskFreeGB(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return -1;
  // Widened before multiplying, so a 32-bit block count cannot overflow: 262144 blocks of 4096
  // bytes give 1.0.
  return static_cast<double>(static_cast<uint64_t>(st.f_bavail) * st.f_frsize) * (1.0 / 1073741824.0);
}

std::string systemDriveRoot() { return "/"; }

}  // namespace dw
