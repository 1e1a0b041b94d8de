#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix_text.h"
#include "platform/process.h"
#include "platform/process_child.h"

#include "base/blocking.h"
#include "base/text.h"

extern char** environ;

namespace dw {

namespace {

// A descriptor that closes itself.
class fd {
 public:
  fd() = default;
  explicit fd(int v) : v_(v) {}
  fd(fd&& o) noexcept : v_(o.release()) {}
  fd& operator=(fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~fd() { reset(); }
  int get() const { return v_; }
  int release() {
    int v = v_;
    v_ = -1;
    return v;
  }
  void reset(int v = -1) {
    if (v_ >= 0) ::close(v_);
    v_ = v;
  }

 private:
  int v_ = -1;
};

result<std::pair<fd, fd>> makePipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
  return std::pair<fd, fd>(fd(p[0]), fd(p[1]));
}

result<fd> openNull() {
  int v = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (v < 0) return fail("open /dev/null: " + errnoText(errno));
  return fd(v);
}

bool isExecutable(const std::string& path, int& err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    err = EACCES;
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    err = errno;
    return false;
  }
  return true;
}

// The program's file: a name with a slash as given; else the first executable match in an absolute PATH entry,
// so that neither the current folder nor a folder relative to it is ever searched.
result<std::string> findProgram(const std::string& name) {
  // A relative path names a file from the gateway's folder, not from the child's working folder.
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    auto full = std::filesystem::absolute(name, ec);
    return name[0] == '/' || ec ? name : utf8Of(full);
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (isExecutable(candidate, err)) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fail("exec: " + name + ": " + errnoText(err));
}

// What a child reports through its status pipe before it execs; the pipe closes on exec.
struct report {
  int kind;  // kChdir, kExec or kPid
  int value;
};
enum { kChdir = 1, kExec = 2, kPid = 3 };

void writeReport(int pipeFd, int kind, int value) {
  report r{kind, value};
  ssize_t ignored = ::write(pipeFd, &r, sizeof r);
  (void)ignored;
}

// Everything a forked child needs, prepared beforehand: between fork and exec only async-signal-safe calls run.
struct launch {
  std::string program;
  std::vector<char*> argv;
  const char* workDir = nullptr;
  int stdio[3] = {-1, -1, -1};
  bool detach = false;
};

[[noreturn]] void execChild(const launch& l, int statusFd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // exec keeps ignored signals ignored; a child must not start with the gateway's choices.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  if (l.detach) {
    pid_t p = ::fork();
    if (p < 0) {
      writeReport(statusFd, kExec, errno);
      ::_exit(127);
    }
    if (p > 0) {
      writeReport(statusFd, kPid, static_cast<int>(p));
      ::_exit(0);
    }
    // A session of its own: no terminal's Ctrl+C or hang-up reaches a program meant to run on by itself.
    ::setsid();
  } else {
    // A group of its own, which kill() ends whole; the parent sets it too, so it is there before either goes on.
    ::setpgid(0, 0);
  }
  int src[3];
  for (int i = 0; i < 3; i++) {
    src[i] = l.stdio[i];
    // Move sources out of 0..2 first, so that no dup2 below overwrites a source that is still needed.
    if (src[i] < 3) src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 3);
    if (src[i] < 0) {
      writeReport(statusFd, kExec, errno);
      ::_exit(127);
    }
  }
  for (int i = 0; i < 3; i++) ::dup2(src[i], i);
  // Anything opened elsewhere in the gateway without O_CLOEXEC stays out of the child too.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (l.workDir && ::chdir(l.workDir) != 0) {
    writeReport(statusFd, kChdir, errno);
    ::_exit(127);
  }
  ::execve(l.program.c_str(), l.argv.data(), environ);
  writeReport(statusFd, kExec, errno);
  ::_exit(127);
}

// Forks and execs; returns the pid of the program (for detach, of the grandchild whose parent has ended).
result<pid_t> startLaunch(const launch& l, const std::string& name) {
  auto status = makePipe();
  if (!status) return std::unexpected(status.error());
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork: " + errnoText(errno));
  if (pid == 0) execChild(l, status->second.get());
  if (!l.detach) ::setpgid(pid, pid);
  status->second.reset();

  std::optional<int> chdirErr, execErr;
  pid_t program = l.detach ? -1 : pid;
  for (;;) {
    report r;
    ssize_t n = ::read(status->first.get(), &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == kPid) program = r.value;
    if (r.kind == kChdir) chdirErr = r.value;
    if (r.kind == kExec) execErr = r.value;
  }
  if (l.detach || chdirErr || execErr) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (chdirErr) return fail(std::string("chdir ") + l.workDir + ": " + errnoText(*chdirErr));
  if (execErr) return fail("exec: " + name + ": " + errnoText(*execErr));
  if (program < 0) return fail("exec: " + name + ": the program did not start");
  return program;
}

result<launch> prepare(const std::vector<std::string>& argv, const std::filesystem::path& workDir) {
  if (argv.empty() || argv[0].empty()) return fail("exec: no program given");
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return fail("exec: " + argv[0] + ": an argument holds a NUL character");
  }
  auto program = findProgram(argv[0]);
  if (!program) return std::unexpected(program.error());
  launch l;
  l.program = *program;
  for (const std::string& a : argv) l.argv.push_back(const_cast<char*>(a.c_str()));
  l.argv.push_back(nullptr);
  if (!workDir.empty()) l.workDir = workDir.c_str();
  return l;
}

int remainingMillis(steadyClock::time_point t) {
  if (t == steadyClock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - steadyClock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

result<std::optional<size_t>> readReady(int v, char* buf, size_t n);

result<size_t> readSome(int v, char* buf, size_t n) {
  if (v < 0) return 0;
  for (;;) {
    ssize_t got = ::read(v, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail("read: " + errnoText(errno));
  }
}

// A read of the non-blocking v: nullopt when nothing is there yet, 0 at its end.
result<std::optional<size_t>> readReady(int v, char* buf, size_t n) {
  if (v < 0) return std::optional<size_t>(0);
  for (;;) {
    ssize_t got = ::read(v, buf, n);
    if (got >= 0) return std::optional<size_t>(static_cast<size_t>(got));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    if (errno != EINTR) return fail("read: " + errnoText(errno));
  }
}

class posixChild final : public childBase {
 public:
  posixChild(pid_t pid, fd in, fd out, fd err, bool errFileOpen)
      : childBase(in.get() >= 0, errFileOpen),
        pid_(pid),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)) {
    pidfd_ = fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd_.get() >= 0) ::fcntl(pidfd_.get(), F_SETFD, FD_CLOEXEC);
  }

  ~posixChild() override { endChild(); }

  int64_t pid() const override { return pid_; }

  result<size_t> readErr(char* buf, size_t n) override { return readSome(err_.get(), buf, n); }

  result<std::optional<size_t>> readOutUntil(char* buf, size_t n, steadyClock::time_point t) override {
    if (out_.get() < 0) return std::optional<size_t>(0);
    // The output does not block: a read comes first, as an answer is often there already, and only a read that
    // finds nothing waits in poll.
    for (;;) {
      auto got = readReady(out_.get(), buf, n);
      if (!got || *got) return got;
      int ms = remainingMillis(t);
      if (ms == 0) return std::optional<size_t>();
      struct pollfd p = {out_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail("poll: " + errnoText(errno));
      if (r == 0) return std::optional<size_t>();
    }
  }

  std::optional<int> waitUntil(steadyClock::time_point t) override {
    for (;;) {
      if (auto s = tryReap()) return s;
      int ms = remainingMillis(t);
      if (ms == 0) return std::nullopt;
      if (pidfd_.get() >= 0) {
        // The pid descriptor turns readable when the child ends; reaping stays with tryReap under mu_.
        struct pollfd p = {pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, ms);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 || ms > 10 ? 10 : ms));
      }
    }
  }

  void kill() override {
    std::lock_guard lock(mu_);
    // The pid stays ours until tryReap reaps it under this lock, so the signal cannot hit a stranger.
    if (reaped_ || killSent_) return;
    killSent_ = true;
    // The group takes what the child started in it. The group id is the child's pid, which stays ours while
    // the child is unreaped, so the group cannot be a stranger's either.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  }

 private:
  result<void> writeAll(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                        steadyClock::time_point t) override;
  void closeInput() override { in_.reset(); }

  std::optional<int> tryReap() {
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    reaped_ = true;
    if (r < 0) {
      status_ = -1;  // reaped by someone else: the status is lost
    } else if (WIFEXITED(st)) {
      status_ = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      status_ = (WTERMSIG(st) == SIGKILL && killSent_) ? 1 : 128 + WTERMSIG(st);
    } else {
      status_ = -1;
    }
    return status_;
  }

  const pid_t pid_;
  fd in_;  // closed under childBase's inMu_
  const fd out_, err_;
  fd pidfd_;
  std::mutex mu_;  // guards reaped_, killSent_, status_
  bool reaped_ = false;
  bool killSent_ = false;
  int status_ = 0;
};

// The input pipe does not block: while it is full, the write waits for room until t and, with took, reads the
// output meanwhile. A closed reader gives EPIPE instead of ending the gateway by SIGPIPE: the writing thread
// blocks SIGPIPE once and for good (a child starts with no signal blocked, and the gateway's own sockets never
// raise it), and takes back the signal that such a write raised.
result<void> posixChild::writeAll(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                                  steadyClock::time_point t) {
  int in = in_.get();
  int out = out_.get();
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  thread_local bool pipeBlocked = false;
  if (!pipeBlocked) {
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    pipeBlocked = true;
  }
  bool reading = took && out >= 0;
  int err = 0;
  while (!data.empty()) {
    ssize_t w = ::write(in, data.data(), data.size());
    if (w >= 0) {
      data.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      err = errno;
      break;
    }
    beforeBlocking();  // the pipe is full: the child may take its time to read
    struct pollfd p[2] = {{in, POLLOUT, 0}, {out, POLLIN, 0}};
    int r = ::poll(p, reading ? 2 : 1, remainingMillis(t));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) {
      err = ETIMEDOUT;
      break;
    }
    if (reading && p[1].revents != 0) {
      auto got = readReady(out, buf, n);
      if (got && !*got) continue;
      size_t k = got ? **got : 0;
      if (!(*took)(k) || k == 0) reading = false;
    }
  }
  if (err == EPIPE) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  if (err == ETIMEDOUT) return fail("write: timed out");
  if (err != 0) return fail("write: " + errnoText(err));
  return {};
}

}  // namespace

result<std::unique_ptr<child>> child::spawn(const spawnOptions& opts) {
  if (opts.out != output::kPipe && opts.out != output::kNull) {
    return fail("exec: standard output must be a pipe or the null device");
  }
  auto l = prepare(opts.argv, opts.workDir);
  if (!l) return std::unexpected(l.error());

  auto null = openNull();
  if (!null) return std::unexpected(null.error());
  fd inParent, outParent, errParent, inChild, outChild, errChild;
  if (opts.in == input::kPipe) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    inChild = std::move(p->first);
    inParent = std::move(p->second);
    // Only the gateway's end: a full pipe then makes a write wait in poll, where it can read the output too.
    ::fcntl(inParent.get(), F_SETFL, O_NONBLOCK);
  }
  if (opts.out == output::kPipe) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    outParent = std::move(p->first);
    outChild = std::move(p->second);
    ::fcntl(outParent.get(), F_SETFL, O_NONBLOCK);
  }
  bool errFileOpen = false;
  if (opts.err == output::kPipe) {
    auto p = makePipe();
    if (!p) return std::unexpected(p.error());
    errParent = std::move(p->first);
    errChild = std::move(p->second);
  } else if (opts.err == output::kFile && !opts.errFile.empty()) {
    errChild = fd(::open(opts.errFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    errFileOpen = errChild.get() >= 0;
  }

  l->stdio[0] = inChild.get() >= 0 ? inChild.get() : null->get();
  l->stdio[1] = outChild.get() >= 0 ? outChild.get() : null->get();
  if (opts.err == output::kMerged) {
    l->stdio[2] = l->stdio[1];
  } else {
    l->stdio[2] = errChild.get() >= 0 ? errChild.get() : null->get();
  }
  auto pid = startLaunch(*l, opts.argv[0]);
  if (!pid) return std::unexpected(pid.error());
  return std::unique_ptr<child>(
      new posixChild(*pid, std::move(inParent), std::move(outParent), std::move(errParent), errFileOpen));
}

result<int64_t> startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workDir) {
  auto l = prepare(argv, workDir);
  if (!l) return std::unexpected(l.error());
  auto null = openNull();
  if (!null) return std::unexpected(null.error());
  for (int& s : l->stdio) s = null->get();
  // The program runs as a grandchild whose parent is reaped here, so no zombie is left for a wait that never
  // comes.
  l->detach = true;
  auto pid = startLaunch(*l, argv[0]);
  if (!pid) return std::unexpected(pid.error());
  return static_cast<int64_t>(*pid);
}

}  // namespace dw
