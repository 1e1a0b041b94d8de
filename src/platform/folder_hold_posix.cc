#include "platform/folder_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "platform/posix_text.h"

namespace dw {
namespace {

// Opens root and then each element of rel from the folder before it, keeping each descriptor in fds (root first)
// when fds is given; the descriptor of the last folder, or -1 with errno set and failed naming the element that
// failed. Without fds the descriptors on the way are closed.
int walk(const std::filesystem::path& root, const std::filesystem::path& rel, std::filesystem::path& failed,
         std::vector<int>* fds = nullptr) {
  failed = root;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  auto drop = [&](int d) {
    if (fds) {
      fds->push_back(d);
    } else {
      ::close(d);
    }
  };
  for (const std::filesystem::path& e : rel) {
    if (e.empty()) continue;
    failed /= e;
    // O_NOFOLLOW refuses a link as the last element of the open, which is every element here.
    int next = ::openat(fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    drop(fd);
    if (next < 0) {
      if (fds) {
        for (int d : *fds) ::close(d);
        fds->clear();
      }
      errno = err;
      return -1;
    }
    fd = next;
  }
  return fd;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class posixHold : public folderHold {
 public:
  posixHold(std::vector<int> fds, std::filesystem::path root, std::filesystem::path rel, std::filesystem::path path)
      : fds_(std::move(fds)), root_(std::move(root)), rel_(std::move(rel)), path_(std::move(path)) {
    for (int fd : fds_) {
      struct stat st {};
      ::fstat(fd, &st);
      at_.push_back(st);
    }
  }
  ~posixHold() override {
    for (int fd : fds_) ::close(fd);
  }

  const std::filesystem::path& path() const override { return path_; }

  result<entryFacts> entry(const std::string& name) const override {
    entryFacts f;
    struct stat st;
    if (::fstatat(fds_.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return f;
      return fail(errnoText("stat", path_ / name, errno));
    }
    f.exists = true;
    f.regular = S_ISREG(st.st_mode);
    f.link = S_ISLNK(st.st_mode);
    f.links = uint64_t(st.st_nlink);
    f.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    f.size = int64_t(st.st_size);
    f.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
  }

  result<std::string> readText(const std::string& name, uint64_t* links) const override {
    std::filesystem::path p = path_ / name;
    // O_NONBLOCK keeps a FIFO from blocking the open.
    int fd = ::openat(fds_.back(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errnoText("open", p, errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail("read " + utf8Of(p) + ": not a regular file");
    }
    if (links) *links = uint64_t(st.st_nlink);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return fail(errnoText("read", p, err));
      }
      if (n == 0) break;
      out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
  }

  bool stillReached() const override {
    // A folder below the root that was renamed away and back (to let a link stand in its place meanwhile) is
    // found again by the walk; but a rename moves its change time and leaves its time of last write, where adding
    // or removing a file in it moves both.
    for (size_t i = 1; i < fds_.size(); i++) {
      struct stat now;
      if (::fstat(fds_[i], &now) != 0) return false;
      if (!sameTime(now.st_ctim, at_[i].st_ctim) && sameTime(now.st_mtim, at_[i].st_mtim)) return false;
    }
    std::filesystem::path failed;
    int fd = walk(root_, rel_, failed);
    if (fd < 0) return false;
    struct stat now, held;
    bool same = ::fstat(fd, &now) == 0 && ::fstat(fds_.back(), &held) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino;
    ::close(fd);
    return same;
  }

 private:
  std::vector<int> fds_;         // root first, the file's folder last
  std::vector<struct stat> at_;  // each one's facts when it was held
  std::filesystem::path root_, rel_, path_;
};

}  // namespace

result<std::unique_ptr<folderHold>> folderHold::open(const std::filesystem::path& root,
                                                     const std::filesystem::path& rel, bool* missing) {
  if (missing) *missing = false;
  std::filesystem::path failed;
  std::vector<int> fds;
  int fd = walk(root, rel, failed, &fds);
  if (fd < 0) {
    int err = errno;
    if (missing) *missing = err == ENOENT;
    return fail(errnoText("open", failed, err));
  }
  fds.push_back(fd);
  return std::make_unique<posixHold>(std::move(fds), root, rel, rel.empty() ? root : root / rel);
}

result<void> makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return fail(errnoText("link", link, errno));
  return {};
}

}  // namespace dw
