#include "platform/folder_hold.h"

#include <windows.h>

#include <vector>

#include "base/text.h"
#include "platform/win32_text.h"

namespace dw {
namespace {

class handle {
 public:
  explicit handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  handle(handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  handle& operator=(handle&&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

fileIdentity identityOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  return {uint64_t(info.dwVolumeSerialNumber), (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// One element opened as itself (a reparse point is not followed). Listing access takes part in sharing, so
// leaving out FILE_SHARE_DELETE keeps others from renaming or deleting the folder while the handle is open; a
// handle of attribute access alone would not. When someone has the folder open for deleting already, it is held
// with delete sharing, so that the call is not refused for what may be an ordinary rename elsewhere.
handle openElement(const std::filesystem::path& p, bool hold) {
  DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (!hold) share |= FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && hold && GetLastError() == ERROR_SHARING_VIOLATION) {
    h = CreateFileW(p.c_str(), access, share | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  return handle(h);
}

bool missingError(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Opens root and each element of rel below it, each checked to be a folder and no reparse point; hold keeps
// delete sharing out. Empty with the failure in why (and missing set) when an element does not do.
std::vector<handle> walk(const std::filesystem::path& root, const std::filesystem::path& rel, bool hold,
                         std::string& why, bool& missing) {
  std::vector<handle> held;
  std::filesystem::path at = root;
  auto step = [&](const std::filesystem::path& p) {
    handle h = openElement(p, hold);
    if (!h.ok()) {
      DWORD err = GetLastError();
      missing = missingError(err);
      why = "open " + utf8Of(p) + ": " + systemMessage(err);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) {
      why = "open " + utf8Of(p) + ": " + systemMessage(GetLastError());
      return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      why = "open " + utf8Of(p) + ": a link";
      return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      why = "open " + utf8Of(p) + ": " + systemMessage(ERROR_DIRECTORY);
      return false;
    }
    held.push_back(std::move(h));
    return true;
  };
  missing = false;
  if (!step(at)) return {};
  for (const std::filesystem::path& e : rel) {
    if (e.empty()) continue;
    at /= e;
    if (!step(at)) return {};
  }
  return held;
}

class win32Hold : public folderHold {
 public:
  win32Hold(std::vector<handle> held, std::filesystem::path root, std::filesystem::path rel, std::filesystem::path path)
      : held_(std::move(held)), root_(std::move(root)), rel_(std::move(rel)), path_(std::move(path)) {}

  const std::filesystem::path& path() const override { return path_; }

  result<entryFacts> entry(const std::string& name) const override {
    entryFacts f;
    std::filesystem::path p = path_ / pathOf(name);
    HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (missingError(err)) return f;
      return fail("stat " + utf8Of(p) + ": " + systemMessage(err));
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool got = GetFileInformationByHandle(h, &info);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!got) return fail("stat " + utf8Of(p) + ": " + systemMessage(err));
    f.exists = true;
    f.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    f.regular = !f.link && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    f.links = info.nNumberOfLinks;
    f.id = identityOfInfo(info);
    f.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    uint64_t t = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    f.modifiedNs = int64_t(t) * 100;
    return f;
  }

  result<std::string> readText(const std::string& name, uint64_t* links) const override {
    std::filesystem::path p = path_ / pathOf(name);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("open " + utf8Of(p) + ": " + systemMessage(GetLastError()));
    handle owned(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail("open " + utf8Of(p) + ": " + systemMessage(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("open " + utf8Of(p) + ": a link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || GetFileType(h) != FILE_TYPE_DISK) {
      return fail("read " + utf8Of(p) + ": not a regular file");
    }
    if (links) *links = info.nNumberOfLinks;
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
        return fail("read " + utf8Of(p) + ": " + systemMessage(GetLastError()));
      if (n == 0) break;
      out.append(buf, n);
    }
    return out;
  }

  bool stillReached() const override {
    // The last folder held may have become a reparse point in place (an empty folder can); the ones above it hold
    // the next element, so they cannot.
    BY_HANDLE_FILE_INFORMATION held;
    if (!GetFileInformationByHandle(held_.back().get(), &held)) return false;
    if (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    std::string why;
    bool missing = false;
    std::vector<handle> now = walk(root_, rel_, false, why, missing);
    BY_HANDLE_FILE_INFORMATION info;
    return !now.empty() && GetFileInformationByHandle(now.back().get(), &info) &&
           identityOfInfo(info) == identityOfInfo(held);
  }

 private:
  std::vector<handle> held_;
  std::filesystem::path root_, rel_, path_;
};

}  // namespace

result<std::unique_ptr<folderHold>> folderHold::open(const std::filesystem::path& root,
                                                     const std::filesystem::path& rel, bool* missing) {
  std::string why;
  bool gone = false;
  std::vector<handle> held = walk(root, rel, true, why, gone);
  if (missing) *missing = gone;
  if (held.empty()) return fail(why);
  return std::make_unique<win32Hold>(std::move(held), root, rel, rel.empty() ? root : root / rel);
}

result<void> makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return fail("link " + utf8Of(link) + ": " + systemMessage(GetLastError()));
  }
  // Wine 8 reports success and makes nothing.
  DWORD attrs = GetFileAttributesW(link.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail("link " + utf8Of(link) + ": the system made no link");
  }
  return {};
}

}  // namespace dw
