#include <windows.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>

#include "platform/process.h"
#include "platform/process_child.h"
#include "platform/process_win32.h"
#include "platform/win32_text.h"

#include "base/blocking.h"
#include "base/text.h"

namespace dw {

namespace {

class handle {
 public:
  handle() = default;
  explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  handle(handle&& o) noexcept : h_(o.release()) {}
  handle& operator=(handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

SECURITY_ATTRIBUTES noInherit() {
  SECURITY_ATTRIBUTES sa;
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = FALSE;
  return sa;
}

// What a Linux pipe holds. The system's default is a few KiB, so a child that writes while nobody reads, or
// that does not read while we write, would block far sooner than on Linux.
constexpr DWORD kPipeBuffer = 64 << 10;

std::atomic<unsigned> pipeSerial{0};

enum class flow { kIn, kOut };

// A pipe for the child's input or output: the gateway's end is overlapped, so that a read or write can give up at
// a deadline and a write can read the output while it waits; the child's end is an ordinary synchronous handle.
// Anonymous pipes cannot do overlapped I/O. Returns the gateway's end first.
result<std::pair<handle, handle>> makePipe(flow f) {
  SECURITY_ATTRIBUTES sa = noInherit();
  DWORD ours = f == flow::kOut ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  DWORD theirs = f == flow::kOut ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
  for (int attempt = 0;; attempt++) {
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\deskward-%lu-%u-%llu", GetCurrentProcessId(), pipeSerial.fetch_add(1),
             static_cast<unsigned long long>(GetTickCount64()));
    handle r(CreateNamedPipeW(name, ours | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                              kPipeBuffer, kPipeBuffer, 0, &sa));
    if (!r) {
      DWORD e = GetLastError();
      if ((e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return fail("pipe: " + systemMessage(e));
    }
    handle w(CreateFileW(name, theirs, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!w) return fail("pipe: " + systemMessage(GetLastError()));
    return std::pair<handle, handle>(std::move(r), std::move(w));
  }
}

result<handle> openNull() {
  SECURITY_ATTRIBUTES sa = noInherit();
  handle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail("open NUL: " + systemMessage(GetLastError()));
  return h;
}

// One argument as the C runtime splits a command line: backslashes count only before a quote.
std::string quoteArg(std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    out.push_back(c);
    slashes = 0;
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

// True for a program that CreateProcessW would hand to cmd.exe.
bool isBatch(const std::wstring& app) {
  if (app.size() < 4) return false;
  std::wstring ext = app.substr(app.size() - 4);
  for (wchar_t& c : ext) c = towlower(c);
  return ext == L".cmd" || ext == L".bat";
}

// One argument for a batch file's command line, which cmd.exe reads before the program behind the batch file
// sees it: inside double quotes cmd.exe takes & | < > ^ ( ) literally, and a quote toggles its state, so every
// argument is quoted and a quote inside one is refused. A percent sign is expanded even inside quotes and there is
// no escape for it there, and a line break ends the command, so those are refused too. Trailing backslashes are
// doubled, as the C runtime of the program behind reads them before the closing quote.
result<std::string> quoteBatchArg(const std::string& program, std::string_view a) {
  if (a.find_first_of("\"%\r\n") != std::string_view::npos) {
    return fail("exec: " + program + ": a batch file cannot be given " + quote(a) +
                ": cmd.exe would read its quote, percent sign or line break as syntax");
  }
  std::string out = "\"";
  out += a;
  size_t slashes = 0;
  while (slashes < a.size() && a[a.size() - 1 - slashes] == '\\') slashes++;
  out.append(slashes, '\\');
  out.push_back('"');
  return out;
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isAbsolute(const std::wstring& d) {
  if (d.size() >= 3 && d[1] == L':' && isSep(d[2])) return true;
  return d.size() >= 2 && isSep(d[0]) && isSep(d[1]);
}

// The program's file: a name with a folder part as given; else the first match in an absolute entry of PATH,
// so that the current folder is never searched. A name without an extension is tried with ".exe" first.
result<std::wstring> findProgram(const std::string& name) {
  std::wstring w = widen(name);
  size_t base = w.find_last_of(L"\\/:");
  bool hasFolder = base != std::wstring::npos;
  bool hasExt = w.find(L'.', hasFolder ? base + 1 : 0) != std::wstring::npos;
  if (hasFolder) {
    if (!hasExt && isFile(w + L".exe")) return w + L".exe";
    return w;
  }
  std::wstring path;
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n > 0) {
    path.resize(n);
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(L';', start);
    std::wstring dir = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (isAbsolute(dir)) {
      std::wstring candidate = dir + (isSep(dir.back()) ? L"" : L"\\") + w;
      if (!hasExt && isFile(candidate + L".exe")) return candidate + L".exe";
      if (isFile(candidate)) return candidate;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return fail("exec: " + name + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
}

// Held while the child's ends are inheritable, so that no other start in the gateway picks them up.
std::mutex inheritMu;

// Wine gives a child made with CREATE_NO_WINDOW a headless console host that it starts with every inheritable
// handle of the child, our pipe ends among them; when the child is killed while its console is being set up,
// that host never ends and the pipes never close. Under Wine no window can show anyway, so a hidden child
// there gets no console at all.
bool underWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::mutex failMu;  // guards failCount, failCode
int failCount = 0;
DWORD failCode = 0;

// CreateProcessW, unless the test hook fails the start first: the system's error code, 0 on success. The caller
// has made the child's handles inheritable.
DWORD startProcess(const std::wstring& app, std::wstring cmd, DWORD flags, const std::wstring& dir, STARTUPINFOEXW& si,
                   PROCESS_INFORMATION& pi) {
  {
    std::lock_guard lock(failMu);
    if (failCount > 0) {
      failCount--;
      return failCode;
    }
  }
  // CreateProcessW may write into the command line, so each attempt gets its own copy.
  if (CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    return 0;
  }
  return GetLastError();
}

struct started {
  handle process;
  handle job;  // empty for a detached start
  DWORD pid = 0;
};

// What CreateProcessW takes, in characters with the terminating NUL.
constexpr size_t kCommandLineLimit = 32767;

struct commandLine {
  std::wstring app, cmd;
  bool batch = false;
};

// The application and command line for argv. A batch file runs under cmd.exe, called here with its switches
// fixed (no AutoRun commands, no delayed expansion), rather than through CreateProcessW's own hand-over.
result<commandLine> commandLineOf(const std::vector<std::string>& argv) {
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return fail("exec: " + argv[0] + ": an argument holds a NUL character");
  }
  auto app = findProgram(argv[0]);
  if (!app) return std::unexpected(app.error());
  std::string line;
  bool batch = isBatch(*app);
  if (batch) {
    for (size_t i = 0; i < argv.size(); i++) {
      auto q = quoteBatchArg(argv[0], i == 0 ? narrow(*app) : argv[i]);
      if (!q) return std::unexpected(q.error());
      line += (i == 0 ? "" : " ") + *q;
    }
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail("exec: " + argv[0] + ": " + systemMessage(GetLastError()));
    std::wstring cmdExe = std::wstring(sys, n) + L"\\cmd.exe";
    line = "\"" + narrow(cmdExe) + "\" /d /v:off /s /c \"" + line + "\"";
    app = cmdExe;
  } else {
    for (const std::string& a : argv) {
      if (!line.empty()) line.push_back(' ');
      line += quoteArg(a);
    }
  }
  std::wstring cmd = widen(line);
  // A longer line fails to start on Windows and is cut short without a word under Wine.
  if (cmd.size() >= kCommandLineLimit) {
    return fail("exec: " + argv[0] + ": the command line is " + std::to_string(cmd.size()) +
                " characters long, over the " + std::to_string(kCommandLineLimit - 1) + " that Windows takes");
  }
  return commandLine{std::move(*app), std::move(cmd), batch};
}

// A job that ends every process in it when it is terminated or its last handle closes; children of its processes
// join it by themselves. Null when the system gives none.
handle makeKillJob() {
  handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  return job;
}

enum class startKind { kOwned, kDetached };

result<started> createProcess(const std::vector<std::string>& argv, const std::filesystem::path& workDir, HANDLE in,
                              HANDLE out, HANDLE err, bool hidden, startKind kind) {
  if (argv.empty() || argv[0].empty()) return fail("exec: no program given");
  auto line = commandLineOf(argv);
  if (!line) return std::unexpected(line.error());
  const std::wstring& app = line->app;
  const std::wstring& cmd = line->cmd;
  std::wstring dir = workDir.wstring();

  // The child inherits exactly its three standard handles, each listed once.
  HANDLE list[3];
  size_t count = 0;
  for (HANDLE h : {in, out, err}) {
    bool seen = false;
    for (size_t i = 0; i < count; i++) seen = seen || list[i] == h;
    if (!seen) list[count++] = h;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return fail("exec: " + argv[0] + ": " + systemMessage(GetLastError()));
  }
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    DWORD e = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return fail("exec: " + argv[0] + ": " + systemMessage(e));
  }

  STARTUPINFOEXW si;
  ZeroMemory(&si, sizeof si);
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  if (hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.lpAttributeList = attrs;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  // Wine's cmd.exe without a console hands its own standard handles to nothing it starts, so a batch file shares
  // the gateway's console there.
  if (hidden && !(underWine() && line->batch)) flags |= underWine() ? DETACHED_PROCESS : CREATE_NO_WINDOW;
  started s;
  if (kind == startKind::kOwned) {
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    s.job = makeKillJob();
    if (s.job) flags |= CREATE_SUSPENDED;
  } else {
    // A program meant to outlive the gateway: out of any job the gateway runs in (a logon task's, say), and with
    // a console of its own, so that a console program neither writes into the gateway's window nor ends with its
    // Ctrl+C. A GUI program ignores the flag.
    flags |= CREATE_NEW_CONSOLE | CREATE_BREAKAWAY_FROM_JOB;
  }

  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  DWORD e = 0;
  {
    std::lock_guard lock(inheritMu);
    for (size_t i = 0; i < count; i++) SetHandleInformation(list[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    e = startProcess(app, cmd, flags, dir, si, pi);
    // Under Wine about one start in 2,000 fails with this code and the next one works; on Windows one more try
    // after it is harmless.
    if (e == ERROR_INTERNAL_ERROR) e = startProcess(app, cmd, flags, dir, si, pi);
    // A job that does not allow breaking away refuses the start; the program then stays in it.
    if (e == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB)) {
      e = startProcess(app, cmd, flags & ~CREATE_BREAKAWAY_FROM_JOB, dir, si, pi);
    }
    for (size_t i = 0; i < count; i++) SetHandleInformation(list[i], HANDLE_FLAG_INHERIT, 0);
  }
  DeleteProcThreadAttributeList(attrs);
  if (e != 0) return fail("exec: " + argv[0] + ": " + systemMessage(e));
  s.process = handle(pi.hProcess);
  s.pid = pi.dwProcessId;
  if (flags & CREATE_SUSPENDED) {
    // A child that cannot join its job (one the gateway runs in may forbid it) runs without, ended by its handle.
    if (!AssignProcessToJobObject(s.job.get(), pi.hProcess)) s.job.reset();
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  return s;
}

DWORD remainingMillis(steadyClock::time_point t) {
  if (t == steadyClock::time_point::max()) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - steadyClock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// The gateway's end of an output pipe; one reader at a time.
struct outPipe {
  handle h;
  handle ev{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mu;

  // Some bytes, 0 at the end of the output, or nullopt when nothing came by t.
  result<std::optional<size_t>> read(char* buf, size_t n, steadyClock::time_point t) {
    if (!h) return std::optional<size_t>(0);
    std::lock_guard lock(mu);
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    for (;;) {
      OVERLAPPED ov;
      ZeroMemory(&ov, sizeof ov);
      ov.hEvent = ev.get();
      if (!ReadFile(h.get(), buf, want, nullptr, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::optional<size_t>(0);
        if (e != ERROR_IO_PENDING) return fail("read: " + systemMessage(e));
        if (WaitForSingleObject(ev.get(), remainingMillis(t)) != WAIT_OBJECT_0) CancelIoEx(h.get(), &ov);
      }
      DWORD got = 0;
      if (!GetOverlappedResult(h.get(), &ov, &got, TRUE)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::optional<size_t>(0);
        if (e == ERROR_OPERATION_ABORTED) return std::optional<size_t>();
        return fail("read: " + systemMessage(e));
      }
      // A writer may write zero bytes; that is not the end of the output.
      if (got > 0) return std::optional<size_t>(got);
      if (remainingMillis(t) == 0) return std::optional<size_t>();
    }
  }

  result<size_t> read(char* buf, size_t n) {
    auto got = read(buf, n, steadyClock::time_point::max());
    if (!got) return std::unexpected(got.error());
    return got->value_or(0);
  }
};

class winChild final : public childBase {
 public:
  winChild(started s, handle in, handle out, handle err, bool errFileOpen)
      : childBase(static_cast<bool>(in), errFileOpen),
        process_(std::move(s.process)),
        job_(std::move(s.job)),
        pid_(s.pid),
        in_(std::move(in)) {
    out_.h = std::move(out);
    err_.h = std::move(err);
  }

  ~winChild() override { endChild(); }

  int64_t pid() const override { return pid_; }

  result<size_t> readErr(char* buf, size_t n) override { return err_.read(buf, n); }
  result<std::optional<size_t>> readOutUntil(char* buf, size_t n, steadyClock::time_point t) override {
    return out_.read(buf, n, t);
  }

  std::optional<int> waitUntil(steadyClock::time_point t) override {
    // The handle stays open until this object goes, so the process id cannot be reused under us.
    if (WaitForSingleObject(process_.get(), remainingMillis(t)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

  void kill() override {
    std::lock_guard lock(mu_);
    if (killSent_ || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
    killSent_ = true;
    // The job takes what the child started with it; both end with the code 1 that kill() promises.
    if (!job_ || !TerminateJobObject(job_.get(), 1)) TerminateProcess(process_.get(), 1);
  }

 private:
  result<void> writeAll(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                        steadyClock::time_point t) override;
  void closeInput() override { in_.reset(); }

  const handle process_;
  // Closed with this object: what the child left running ends then, and so it does when the gateway ends
  // in any way, since the system closes the handle.
  const handle job_;
  const DWORD pid_;
  handle in_;                                                 // closed under childBase's inMu_
  handle inEv_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // signalled by the overlapped writes on in_
  outPipe out_, err_;
  std::mutex mu_;  // guards killSent_
  bool killSent_ = false;
};

// The input pipe is overlapped, its writes signal inEv_; while a write waits, the output is read, when took is
// given, under its reader's lock.
result<void> winChild::writeAll(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                                steadyClock::time_point t) {
  HANDLE in = in_.get();
  HANDLE ev = inEv_.get();
  outPipe* out = took && out_.h ? &out_ : nullptr;
  std::unique_lock<std::mutex> outLock;
  if (out) outLock = std::unique_lock(out->mu);
  DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  OVERLAPPED rov;
  bool readPending = false;
  // A read that is still under way when the write is done is cancelled; what it brought counts all the same.
  auto stopReading = [&] {
    if (!readPending) return;
    readPending = false;
    CancelIoEx(out->h.get(), &rov);
    DWORD got = 0;
    if (GetOverlappedResult(out->h.get(), &rov, &got, TRUE) && got > 0) (*took)(got);
  };
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    OVERLAPPED wov;
    ZeroMemory(&wov, sizeof wov);
    wov.hEvent = ev;
    if (!WriteFile(in, data.data(), chunk, nullptr, &wov)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) {
        stopReading();
        return fail("write: " + systemMessage(e));
      }
      beforeBlocking();  // the pipe is full: the child may take its time to read
      for (;;) {
        if (out && !readPending) {
          ZeroMemory(&rov, sizeof rov);
          rov.hEvent = out->ev.get();
          // Finished at once or not, the event tells.
          if (ReadFile(out->h.get(), buf, want, nullptr, &rov) || GetLastError() == ERROR_IO_PENDING) {
            readPending = true;
          } else {
            (*took)(0);
            out = nullptr;
          }
        }
        HANDLE evs[2] = {ev, out ? out->ev.get() : nullptr};
        DWORD r = WaitForMultipleObjects(out ? 2 : 1, evs, FALSE, remainingMillis(t));
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1) {
          readPending = false;
          DWORD got = 0;
          if (!GetOverlappedResult(out->h.get(), &rov, &got, FALSE)) {
            (*took)(0);
            out = nullptr;
          } else if (got > 0 && !(*took)(got)) {
            out = nullptr;
          }
          continue;
        }
        // The deadline passed: the write is taken back as far as it can be.
        CancelIoEx(in, &wov);
        DWORD ignored = 0;
        GetOverlappedResult(in, &wov, &ignored, TRUE);
        stopReading();
        return fail("write: timed out");
      }
    }
    DWORD done = 0;
    if (!GetOverlappedResult(in, &wov, &done, TRUE)) {
      DWORD e = GetLastError();
      stopReading();
      return fail("write: " + systemMessage(e));
    }
    data.remove_prefix(done);
  }
  stopReading();
  return {};
}

}  // namespace

void failNextProcessStarts(int count, unsigned long code) {
  std::lock_guard lock(failMu);
  failCount = count;
  failCode = code;
}

result<std::unique_ptr<child>> child::spawn(const spawnOptions& opts) {
  if (opts.out != output::kPipe && opts.out != output::kNull) {
    return fail("exec: standard output must be a pipe or the null device");
  }
  auto null = openNull();
  if (!null) return std::unexpected(null.error());
  SECURITY_ATTRIBUTES sa = noInherit();
  handle inParent, outParent, errParent, inChild, outChild, errChild;
  if (opts.in == input::kPipe) {
    auto p = makePipe(flow::kIn);
    if (!p) return std::unexpected(p.error());
    inParent = std::move(p->first);
    inChild = std::move(p->second);
  }
  if (opts.out == output::kPipe) {
    auto p = makePipe(flow::kOut);
    if (!p) return std::unexpected(p.error());
    outParent = std::move(p->first);
    outChild = std::move(p->second);
  }
  bool errFileOpen = false;
  if (opts.err == output::kPipe) {
    auto p = makePipe(flow::kOut);
    if (!p) return std::unexpected(p.error());
    errParent = std::move(p->first);
    errChild = std::move(p->second);
  } else if (opts.err == output::kFile && !opts.errFile.empty()) {
    errChild = handle(CreateFileW(opts.errFile.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    errFileOpen = static_cast<bool>(errChild);
  }
  HANDLE in = inChild ? inChild.get() : null->get();
  HANDLE out = outChild ? outChild.get() : null->get();
  HANDLE err = opts.err == output::kMerged ? out : (errChild ? errChild.get() : null->get());
  auto s = createProcess(opts.argv, opts.workDir, in, out, err, opts.hidden, startKind::kOwned);
  if (!s) return std::unexpected(s.error());
  return std::unique_ptr<child>(
      new winChild(std::move(*s), std::move(inParent), std::move(outParent), std::move(errParent), errFileOpen));
}

result<int64_t> startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workDir) {
  auto null = openNull();
  if (!null) return std::unexpected(null.error());
  auto s = createProcess(argv, workDir, null->get(), null->get(), null->get(), false, startKind::kDetached);
  if (!s) return std::unexpected(s.error());
  return static_cast<int64_t>(s->pid);
}

}  // namespace dw
