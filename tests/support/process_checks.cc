/*
 * Answers questions about processes from what the system shows: handles, snapshots and windows on
 * Windows, signals on POSIX, and /proc on Linux. The functions keep no state between calls, so a
 * result holds only for the moment of the call, and a test that waits for a change has to ask
 * again. canAskToStop() and askToStop() share one window search on Windows, but only the second
 * posts a message.
 */
#include "support/process_checks.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/signals.h"

namespace dw::test {

bool processGone(int64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  // A zero timeout only polls. The handle is signalled once the process has ended, even while
  // other handles keep the process object alive.
  bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  // Signal 0 delivers nothing and only checks the pid. A zombie still has its pid, so this stays
  // false until it is reaped.
  return ::kill(static_cast<pid_t>(pid), 0) != 0;
#endif
}

bool processEnded(int64_t pid) {
#ifdef __linux__
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Without a stat file to read, the process is taken as ended.
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  // In "42 (a) b) Z 1" the last ')' is followed by a blank and then the state, hence close + 2.
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
#else
  return processGone(pid);
#endif
}

std::vector<int64_t> childrenOf(int64_t pid) {
  std::vector<int64_t> out;
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless dwSize is set beforehand.
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (int64_t(e.th32ParentProcessID) == pid) out.push_back(e.th32ProcessID);
  }
  CloseHandle(snap);
#elif defined(__linux__)
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string line;
    // Passes over entries that have no stat file and processes that ended since the listing.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long long ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %lld", &state, &ppid) == 2 && ppid == pid) {
      out.push_back(std::stoll(it->path().filename().string()));
    }
  }
#else
  (void)pid;
#endif
  return out;
}

#ifdef _WIN32
namespace {

struct windowOf {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK findStopWindow(HWND w, LPARAM lp) {
  auto* want = reinterpret_cast<windowOf*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64];
  // Both owner and class must match, since a process can have other top-level windows.
  if (pid == want->pid && GetClassNameA(w, cls, sizeof cls) > 0 && std::string(cls) == kStopWindowClass) {
    want->found = w;
    // FALSE ends the enumeration, so the first match is kept.
    return FALSE;
  }
  return TRUE;
}

}  // namespace
#endif

bool canAskToStop(int64_t pid) {
#ifdef _WIN32
  windowOf want{static_cast<DWORD>(pid)};
  EnumWindows(findStopWindow, reinterpret_cast<LPARAM>(&want));
  return want.found != nullptr;
#else
  (void)pid;
  return true;
#endif
}

bool askToStop(int64_t pid) {
#ifdef _WIN32
  windowOf want{static_cast<DWORD>(pid)};
  EnumWindows(findStopWindow, reinterpret_cast<LPARAM>(&want));
  // PostMessageW only queues the message, so true does not mean that the process has acted on it.
  return want.found && PostMessageW(want.found, WM_CLOSE, 0, 0);
#else
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
#endif
}

bool askToReload(int64_t pid) {
#ifdef _WIN32
  (void)pid;
  return false;
#else
  return ::kill(static_cast<pid_t>(pid), SIGHUP) == 0;
#endif
}

int openDescriptors() {
#ifdef __linux__
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The count includes the descriptor that this listing itself holds, so compare two counts
    // rather than read one alone.
    n++;
  }
  return ec ? -1 : n;
#else
  return -1;
#endif
}

size_t residentBytes() {
#ifdef __linux__
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  // statm counts in pages: 500 resident pages of 4096 bytes give 2048000.
  return resident * size_t(::sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

}  // namespace dw::test
