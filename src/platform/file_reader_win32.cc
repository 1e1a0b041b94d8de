/*
 * Reads files through a Windows handle that open hands to a reader, which closes it when
 * destroyed. Facts about the file are asked of the handle, while the stored path serves the error
 * texts. Each read carries its own offset, so callers need no seek.
 */
#include <windows.h>

#include "base/text.h"
#include "platform/file_reader.h"
#include "platform/files_win32.h"
#include "platform/win32_text.h"

namespace dw {
namespace {

std::string sysText(const char* op, const std::filesystem::path& path, DWORD code) {
  return std::string(op) + " " + utf8Of(path) + ": " + systemMessage(code);
}

class win32Reader : public fileReader {
 public:
  win32Reader(HANDLE h, std::filesystem::path path) : h_(h), path_(std::move(path)) {}
  ~win32Reader() override { CloseHandle(h_); }
  win32Reader(const win32Reader&) = delete;
  win32Reader& operator=(const win32Reader&) = delete;

  result<int64_t> size() override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(h_, &n)) return fail(sysText("stat", path_, GetLastError()));
    return int64_t(n.QuadPart);
  }

  result<wallClock::time_point> modified() override {
    FILETIME ft;
    if (!GetFileTime(h_, nullptr, nullptr, &ft)) return fail(sysText("stat", path_, GetLastError()));
    // FILETIME counts 100 ns ticks since 1601-01-01; 11644473600 s lie between that and 1970.
    int64_t ticks = (int64_t(ft.dwHighDateTime) << 32) | int64_t(ft.dwLowDateTime);
    // The constant is 11644473600 s times 10000000 ticks per second, so a file time of exactly
    // 1970-01-01 becomes 0.
    auto since = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(ticks - 116444736000000000LL);
    return wallClock::time_point(std::chrono::duration_cast<wallClock::duration>(since));
  }

  result<std::filesystem::path> realPath() override {
    auto real = finalPathOf(h_);
    if (!real) return fail("realpath " + utf8Of(path_) + ": " + real.error().text());
    return real;
  }

  result<uint64_t> linkCount() override {
    auto n = linkCountOf(h_);
    if (!n) return fail(sysText("stat", path_, GetLastError()));
    return *n;
  }

  result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    OVERLAPPED ov{};
    // The offset is passed as two 32-bit halves: 5 GiB, 5368709120, becomes OffsetHigh 1 and
    // Offset 1073741824.
    ov.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
    ov.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    // ReadFile takes a 32-bit count, so one call reads at most 1 GiB; the caller must go by the
    // returned count, not by n.
    DWORD want = n > (1u << 30) ? DWORD(1u << 30) : DWORD(n);
    DWORD got = 0;
    if (!ReadFile(h_, buf, want, &got, &ov)) {
      DWORD code = GetLastError();
      // With an explicit offset, a read at or past the end fails with this code; it becomes the 0
      // that readAt promises there.
      if (code == ERROR_HANDLE_EOF) return size_t(0);
      return fail(sysText("read", path_, code));
    }
    return size_t(got);
  }

 private:
  HANDLE h_;
  std::filesystem::path path_;
};

}  // namespace

result<std::unique_ptr<fileReader>> fileReader::open(const std::filesystem::path& path) {
  // Shared for writing and deletion too, so a download never blocks the CAD session from saving the
  // file.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null. It also refuses folders when
  // opened without backup semantics, so no separate folder check is needed.
  if (h == INVALID_HANDLE_VALUE) return fail(sysText("open", path, GetLastError()));
  return std::unique_ptr<fileReader>(new win32Reader(h, path));
}

}  // namespace dw
