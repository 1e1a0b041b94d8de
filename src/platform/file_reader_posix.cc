/*
 * Reads files through a descriptor that open hands to a reader, which closes it when destroyed.
 * Size, time, link count and real path are asked of the descriptor, so they describe the opened
 * file even after its path is renamed or replaced. The stored path serves only the error texts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_reader.h"
#include "platform/posix_text.h"

namespace dw {
namespace {

class posixReader : public fileReader {
 public:
  posixReader(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~posixReader() override { ::close(fd_); }
  posixReader(const posixReader&) = delete;
  posixReader& operator=(const posixReader&) = delete;

  result<int64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errnoText("stat", path_, errno));
    return int64_t(st.st_size);
  }

  result<wallClock::time_point> modified() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errnoText("stat", path_, errno));
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return wallClock::time_point(std::chrono::duration_cast<wallClock::duration>(since));
  }

  result<uint64_t> linkCount() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(errnoText("stat", path_, errno));
    return uint64_t(st.st_nlink);
  }

  result<std::filesystem::path> realPath() override {
    std::string link = "/proc/self/fd/" + std::to_string(fd_);
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
      if (n < 0) return fail(errnoText("realpath", path_, errno));
      // readlink cuts a long result without an error and adds no terminator. A full buffer may
      // therefore be a cut path, so it is doubled, 256 to 512 and so on, until the result leaves
      // room to spare.
      if (size_t(n) < buf.size()) {
        buf.resize(size_t(n));
        return std::filesystem::path(buf);
      }
      buf.resize(buf.size() * 2);
    }
  }

  result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    for (;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so reads do not
      // disturb one another. It may return fewer than n bytes; a read interrupted by a signal is
      // repeated.
      ssize_t got = ::pread(fd_, buf, n, off_t(offset));
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return fail(errnoText("read", path_, errno));
    }
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

result<std::unique_ptr<fileReader>> fileReader::open(const std::filesystem::path& path) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs that this process executes.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errnoText("open", path, errno));
  // A folder opens on POSIX but cannot be read as a file; refuse it here as Windows does.
  struct stat st;
  // The code is saved before the close below, which may overwrite errno.
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0) {
    ::close(fd);
    return fail(errnoText("open", path, err));
  }
  return std::unique_ptr<fileReader>(new posixReader(fd, path));
}

}  // namespace dw
