#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/posix_text.h"

namespace dw {
namespace {

std::unexpected<error> failOp(const char* op, const std::filesystem::path& p, int err) {
  return fail(errnoText(op, p, err));
}

result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::plain(errnoText(errno)));
    }
    data.remove_prefix(size_t(n));
  }
  return {};
}

// Writes, flushes and closes; fd is closed on every path.
result<void> writeAndSync(int fd, std::string_view data) {
  auto wrote = writeAll(fd, data);
  if (wrote && ::fsync(fd) != 0) wrote = std::unexpected(error::plain(errnoText(errno)));
  if (::close(fd) != 0 && wrote) wrote = std::unexpected(error::plain(errnoText(errno)));
  return wrote;
}

result<void> rewriteInPlace(const std::filesystem::path& target, std::string_view data) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failOp("open", target, errno);
  auto done = writeAndSync(fd, data);
  if (!done) return fail("write " + utf8Of(target) + ": " + done.error().text());
  return {};
}

void syncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::atomic<uint64_t> tempCounter{0};

// makeDirs without the text: 0, or the error of the first step that failed.
int makeDirsErr(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (int err = makeDirsErr(parent)) return err;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

// Pushes the elements of text onto todo so that its first element comes off first; empty and "." elements go.
void pushElements(std::vector<std::string>& todo, std::string_view text) {
  size_t at = todo.size();
  for (size_t i = 0; i <= text.size();) {
    size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view e = text.substr(i, end - i);
    if (!e.empty() && e != ".") todo.insert(todo.begin() + long(at), std::string(e));
    i = end + 1;
  }
}

result<std::string> linkTarget(const std::string& link) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(error::plain(errnoText(errno)));
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The same bound on links in a row as the kernel's, so that a loop ends.
constexpr int kMaxLinks = 40;

}  // namespace

result<void> makeDirs(const std::filesystem::path& p) {
  if (int err = makeDirsErr(p)) return failOp("mkdir", p, err);
  return {};
}

result<void> readBlocks(const std::filesystem::path& p, size_t blockSize,
                        const std::function<void(const char*, size_t)>& sink) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for a regular file.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failOp("open", p, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failOp("stat", p, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("read " + utf8Of(p) + ": not a regular file");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (blockSize == 0) blockSize = 1;
  std::unique_ptr<char[]> buf(new char[blockSize]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), blockSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failOp("read", p, err);
    }
    if (n == 0) break;
    sink(buf.get(), size_t(n));
  }
  ::close(fd);
  return {};
}

namespace {

// Resolves the elements of todo (the next one last) on top of real, a folder's path without links ("" for "/");
// p names the whole path in errors. isFolder, when given, tells whether the result is an existing folder. A
// trusted real (realPathBelow) is only known to lead to its folder, not to be free of links above it: a ".."
// that climbs out of it walks p whole instead.
result<std::filesystem::path> walkReal(std::vector<std::string> todo, std::string real, const std::filesystem::path& p,
                                       bool* isFolder = nullptr, bool trusted = false) {
  int links = 0;
  size_t floor = trusted ? real.size() : 0;
  bool folder = true;  // what real leads to; a ".." always leads to a folder
  while (!todo.empty()) {
    std::string e = std::move(todo.back());
    todo.pop_back();
    if (e == ".." && real.size() <= floor && floor > 0) {
      std::vector<std::string> whole;
      pushElements(whole, p.native());
      return walkReal(std::move(whole), "", p, isFolder);
    }
    if (e == "..") {
      // real holds no links, so its parent is the folder it lies in.
      size_t cut = real.rfind('/');
      real.resize(cut == std::string::npos ? 0 : cut);
      continue;
    }
    std::string next = real + "/" + e;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT && err != ENOTDIR) return failOp("realpath", p, err);
      // Nothing below a missing element exists, so the rest stays as written; a ".." there would climb back
      // into what exists, which the system refuses to do.
      real = std::move(next);
      for (; !todo.empty(); todo.pop_back()) {
        if (todo.back() == "..") return failOp("realpath", p, err);
        real += "/" + todo.back();
      }
      folder = false;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      real = std::move(next);
      folder = S_ISDIR(st.st_mode);
      continue;
    }
    if (++links > kMaxLinks) return failOp("realpath", p, ELOOP);
    auto target = linkTarget(next);
    if (!target) return fail("realpath " + utf8Of(p) + ": " + target.error().text());
    if (target->starts_with("/")) {
      real.clear();
      floor = 0;
    }
    pushElements(todo, *target);
  }
  if (isFolder) *isFolder = folder;
  return std::filesystem::path(real.empty() ? "/" : real);
}

}  // namespace

result<std::filesystem::path> realPath(const std::filesystem::path& p) {
  const std::string& in = p.native();
  std::vector<std::string> todo;  // elements still to walk, the next one last
  pushElements(todo, in);
  if (in.empty() || in[0] != '/') {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return failOp("realpath", p, ec.value());
    pushElements(todo, cwd.native());
  }
  return walkReal(std::move(todo), "", p);
}

result<std::filesystem::path> realPathBelow(const std::filesystem::path& base, const std::filesystem::path& rel,
                                            bool* isFolder) {
  std::vector<std::string> todo;
  pushElements(todo, rel.native());
  std::string real = base.native();
  while (!real.empty() && real.back() == '/') real.pop_back();
  return walkReal(std::move(todo), std::move(real), base / rel, isFolder, true);
}

std::optional<fileIdentity> identityOf(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return fileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<uint64_t> linkCountOf(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return uint64_t(st.st_nlink);
}

result<void> replaceFile(const std::filesystem::path& target, std::string_view data,
                         const std::filesystem::path& tmpDir) {
  if (auto made = makeDirs(tmpDir); !made) return std::unexpected(made.error());
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    uint64_t n = tempCounter.fetch_add(1);
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = utf8Of(target.filename()) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" +
                       std::to_string(ticks % 1000000) + ".tmp";
    tmp = tmpDir / pathOf(name);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return failOp("create", tmp, errno);
  }
  if (fd < 0) return failOp("create", tmp, EEXIST);
  if (auto done = writeAndSync(fd, data); !done) {
    ::unlink(tmp.c_str());
    return fail("write " + utf8Of(tmp) + ": " + done.error().text());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    if (err == EXDEV) return rewriteInPlace(target, data);
    return fail("rename " + utf8Of(tmp) + " " + utf8Of(target) + ": " + errnoText(err));
  }
  syncFolder(target.parent_path());
  return {};
}

result<void> appendFile(const std::filesystem::path& p, std::string_view data) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failOp("open", p, errno);
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  int err = n < 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return failOp("write", p, err);
  return {};
}

result<void> restrictToOwner(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return failOp("chmod", p, errno);
  if (::chmod(p.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return failOp("chmod", p, errno);
  return {};
}

}  // namespace dw
