// The test binary's main: runs the tests, or with "--dw-child" one of the child modes of test_self.h.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/process.h"
#include "support/test_self.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif

std::string dwTestSelf;

namespace {

void put(FILE* f, const std::string& s) {
  fwrite(s.data(), 1, s.size(), f);
  fflush(f);
}

#ifdef _WIN32
struct startupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int*, wchar_t***, wchar_t***, int, startupInfo*);

// The wide arguments, split by the C runtime's rules like argv, but without the narrow code page.
std::vector<std::string> wideArgs() {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  startupInfo si = {0};
  std::vector<std::string> out;
  if (__wgetmainargs(&argc, &argv, &env, 0, &si) != 0) return out;
  for (int i = 0; i < argc; i++) out.push_back(dw::narrow(argv[i]));
  return out;
}
#endif

std::string selfPath() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  buf.resize(n);
  return dw::narrow(buf);
#else
  return dw::utf8Of(std::filesystem::read_symlink("/proc/self/exe"));
#endif
}

// Test tool only: the copy must inherit this process's standard output, which the gateway's own child
// machinery never allows, so the plain system calls are used here.
int startGrandchild(const std::string& ms) {
#ifdef _WIN32
  std::wstring cmd = L"\"" + std::filesystem::path(dwTestSelf).wstring() + L"\" --dw-child sleep " + dw::widen(ms);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
#else
  pid_t p = fork();
  if (p < 0) return 1;
  if (p == 0) {
    execl(dwTestSelf.c_str(), dwTestSelf.c_str(), "--dw-child", "sleep", ms.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return 0;
#endif
}

// Test tool only: a copy in "sleep <ms>" mode with every standard handle on the null device, so that it holds
// nothing of its parent's; its pid goes to pidFile.
int startSleeper(const std::string& pidFile, const std::string& ms) {
  int64_t pid = 0;
#ifdef _WIN32
  std::wstring cmd = L"\"" + std::filesystem::path(dwTestSelf).wstring() + L"\" --dw-child sleep " + dw::widen(ms);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  pid = pi.dwProcessId;
#else
  pid_t p = fork();
  if (p < 0) return 1;
  if (p == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int i = 0; i < 3; i++) dup2(null, i);
    execl(dwTestSelf.c_str(), dwTestSelf.c_str(), "--dw-child", "sleep", ms.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid = p;
#endif
  FILE* f = fopen(pidFile.c_str(), "wb");
  if (!f) return 1;
  put(f, std::to_string(pid));
  fclose(f);
  return 0;
}

// "own" when this process has a console (Windows) or a session (POSIX) of its own, else "shared".
std::string consoleState() {
#ifdef _WIN32
  DWORD list[4];
  return GetConsoleProcessList(list, 4) == 1 ? "own" : "shared";
#else
  return getsid(0) == getpid() ? "own" : "shared";
#endif
}

int childMain(const std::vector<std::string>& args) {
#ifdef _WIN32
  // Bytes go out as written: no CR before each LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::string mode = args.size() > 2 ? args[2] : "";
  std::string arg = args.size() > 3 ? args[3] : "";
  if (mode == "echo-stdin") {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
      fwrite(buf, 1, n, stdout);
      fflush(stdout);
    }
    return 0;
  }
  if (mode == "print") {
    std::string s(std::strtoull(arg.c_str(), nullptr, 10), '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = char('a' + i % 26);
    put(stdout, s);
    return 0;
  }
  if (mode == "stderr") {
    put(stderr, arg);
    return 0;
  }
  if (mode == "interleave") {
    for (int i = 0; i < 10; i++) {
      put(stdout, "out " + std::to_string(i) + "\n");
      put(stderr, "err " + std::to_string(i) + "\n");
    }
    return 0;
  }
  if (mode == "exit") return std::atoi(arg.c_str());
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
    return 0;
  }
  if (mode == "args") {
    for (size_t i = 3; i < args.size(); i++) put(stdout, args[i] + "\n");
    return 0;
  }
  if (mode == "grandchild") {
    if (startGrandchild(arg) != 0) return 1;
    put(stdout, "started\n");
    return 0;
  }
  if (mode == "tree") {
    if (startSleeper(arg, "20000") != 0) return 1;
    int ms = args.size() > 4 ? std::atoi(args[4].c_str()) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  if (mode == "orphan-tree") {
    // Starts a "tree" child through the gateway's own child machinery, then ends at once without a word to it, as
    // a crash would: what the child and its copy do next shows whether they end with their parent.
    auto c = dw::child::spawn(dw::spawnOptions{.argv = {dwTestSelf, "--dw-child", "tree", arg, "20000"}});
    if (!c) return 1;
    for (int i = 0; i < 500 && !std::filesystem::exists(dw::pathOf(arg)); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    put(stdout, std::to_string((*c)->pid()) + "\n");
    std::_Exit(0);
  }
  if (mode == "console") {
    FILE* f = fopen(arg.c_str(), "wb");
    if (!f) return 1;
    put(f, consoleState());
    fclose(f);
    return 0;
  }
  if (mode == "pwd") {
    put(stdout, dw::utf8Of(std::filesystem::current_path()) + "\n");
    return 0;
  }
  put(stderr, "unknown child mode " + mode + "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dwTestSelf = selfPath();
  if (argc > 1 && std::strcmp(argv[1], "--dw-child") == 0) {
#ifdef _WIN32
    std::vector<std::string> args = wideArgs();
    if (args.size() != size_t(argc)) args.assign(argv, argv + argc);
#else
    std::vector<std::string> args(argv, argv + argc);
#endif
    return childMain(args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
