#include "platform/files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/files_win32.h"
#include "platform/win32_text.h"

namespace dw {
namespace {

std::unexpected<error> failOp(const char* op, const std::filesystem::path& p, DWORD err) {
  return fail(std::string(op) + " " + utf8Of(p) + ": " + systemMessage(err));
}

// Writes, flushes and closes; h is closed on every path. The error is the system's code, 0 on success.
DWORD writeAndSync(HANDLE h, std::string_view data) {
  DWORD err = 0;
  while (!data.empty() && err == 0) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
    DWORD wrote = 0;
    if (!WriteFile(h, data.data(), chunk, &wrote, nullptr)) {
      err = GetLastError();
    } else {
      data.remove_prefix(wrote);
    }
  }
  if (err == 0 && !FlushFileBuffers(h)) err = GetLastError();
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  return err;
}

constexpr auto kReplaceRetry = std::chrono::seconds(3);

// Renames from to to, replacing to even while others have it open: they keep reading the old file. Windows 10
// offers this on NTFS; elsewhere (and under Wine) it fails and the caller falls back to MoveFileEx.
bool replaceOpen(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE h =
      CreateFileW(winPath(from).c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::error_code ec;
  std::wstring name = std::filesystem::absolute(to, ec).wstring();
  if (ec) {
    CloseHandle(h);
    return false;
  }
  size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->FileNameLength = DWORD(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  // FileRenameInfoEx; the headers declare it only for later Windows 10 releases than the build aims at.
  constexpr auto kRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
  bool ok = SetFileInformationByHandle(h, kRenameInfoEx, info, DWORD(buf.size()));
  CloseHandle(h);
  return ok;
}

result<void> rewriteInPlace(const std::filesystem::path& target, std::string_view data) {
  HANDLE h = CreateFileW(winPath(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failOp("open", target, GetLastError());
  if (DWORD err = writeAndSync(h, data); err != 0) return failOp("write", target, err);
  return {};
}

bool isFolder(const std::filesystem::path& p) {
  DWORD attrs = GetFileAttributesW(winPath(p).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::atomic<uint64_t> tempCounter{0};

// makeDirs without the text: 0, or the error of the first step that failed.
DWORD makeDirsErr(const std::filesystem::path& p) {
  DWORD attrs = GetFileAttributesW(winPath(p).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p && parent != p.root_path()) {
    if (DWORD err = makeDirsErr(parent)) return err;
  }
  if (!CreateDirectoryW(winPath(p).c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isFolder(p)) return 0;
    return err;
  }
  return 0;
}

bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::wstring winPath(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  if (w.size() < 248 || w.starts_with(L"\\\\?\\")) return w;
  std::error_code ec;
  std::wstring full = std::filesystem::absolute(p, ec).lexically_normal().wstring();
  if (ec) return w;
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

result<std::filesystem::path> finalPathOf(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Wine says a buffer is too small by this error instead of the length it needs.
    if (n == 0 && GetLastError() == ERROR_MORE_DATA && buf.size() < (1u << 16)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (n == 0) return std::unexpected(error::plain(systemMessage(GetLastError())));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // too small: n is the length needed, terminating NUL included
  }
  if (buf.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + buf.substr(8));
  if (buf.starts_with(L"\\\\?\\") && buf.size() > 5 && buf[5] == L':') return std::filesystem::path(buf.substr(4));
  return std::filesystem::path(buf);
}

std::optional<uint64_t> linkCountOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  return uint64_t(info.nNumberOfLinks);
}

result<void> makeDirs(const std::filesystem::path& p) {
  if (DWORD err = makeDirsErr(p)) return failOp("mkdir", p, err);
  return {};
}

result<void> readBlocks(const std::filesystem::path& p, size_t blockSize,
                        const std::function<void(const char*, size_t)>& sink) {
  HANDLE h = CreateFileW(winPath(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failOp("open", p, GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return fail("read " + utf8Of(p) + ": not a regular file");
  }
  if (blockSize == 0) blockSize = 1;
  if (blockSize > (1u << 30)) blockSize = 1u << 30;
  std::unique_ptr<char[]> buf(new char[blockSize]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf.get(), DWORD(blockSize), &got, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return failOp("read", p, err);
    }
    if (got == 0) break;
    sink(buf.get(), got);
  }
  CloseHandle(h);
  return {};
}

result<std::filesystem::path> realPath(const std::filesystem::path& p) {
  // The system cleans "." and ".." out of a path before it looks at the disk; absolute() does the same.
  std::error_code ec;
  std::filesystem::path head = std::filesystem::absolute(p, ec);
  if (ec) return fail("realpath " + utf8Of(p) + ": " + ec.message());
  if (!head.has_filename() && head != head.root_path()) head = head.parent_path();
  // The last elements are taken off until what is left opens; most paths open whole at the first try.
  std::vector<std::filesystem::path> missing;
  for (;;) {
    HANDLE h = CreateFileW(winPath(head).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto real = finalPathOf(h);
      CloseHandle(h);
      if (!real) return fail("realpath " + utf8Of(p) + ": " + real.error().text());
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) *real /= *it;
      return real;
    }
    DWORD err = GetLastError();
    // An entry that is there but does not open (a link whose target is gone) cannot be followed.
    if (!notFound(err) || GetFileAttributesW(winPath(head).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return failOp("realpath", p, err);
    }
    std::filesystem::path parent = head.parent_path();
    if (!head.has_filename() || parent == head) return failOp("realpath", p, err);
    missing.push_back(head.filename());
    head = std::move(parent);
  }
}

result<std::filesystem::path> realPathBelow(const std::filesystem::path& base, const std::filesystem::path& rel,
                                            bool* isFolder) {
  auto real = realPath(base / rel);
  if (real && isFolder) {
    std::error_code ec;
    *isFolder = std::filesystem::is_directory(*real, ec) && !ec;
  }
  return real;
}

std::optional<fileIdentity> identityOf(const std::filesystem::path&) { return std::nullopt; }

std::optional<uint64_t> linkCountOf(const std::filesystem::path& p) {
  HANDLE h =
      CreateFileW(winPath(p).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto n = linkCountOf(h);
  CloseHandle(h);
  return n;
}

result<void> replaceFile(const std::filesystem::path& target, std::string_view data,
                         const std::filesystem::path& tmpDir) {
  if (auto made = makeDirs(tmpDir); !made) return std::unexpected(made.error());
  std::filesystem::path tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    uint64_t n = tempCounter.fetch_add(1);
    std::string name = utf8Of(target.filename()) + "." + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(n) + "-" + std::to_string(GetTickCount64() % 1000000) + ".tmp";
    tmp = tmpDir / pathOf(name);
    h = CreateFileW(winPath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return failOp("create", tmp, err);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return failOp("create", tmp, ERROR_FILE_EXISTS);
  if (DWORD err = writeAndSync(h, data); err != 0) {
    DeleteFileW(winPath(tmp).c_str());
    return failOp("write", tmp, err);
  }
  if (replaceOpen(tmp, target)) return {};
  // Where that rename is not offered, a reader or a virus scanner holding the target makes the rename fail until
  // it lets go. A reader comes back often (a listing hashes every file), so the rename is retried at short
  // intervals for a while.
  DWORD err = 0;
  auto until = std::chrono::steady_clock::now() + kReplaceRetry;
  for (;;) {
    if (MoveFileExW(winPath(tmp).c_str(), winPath(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    err = GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) break;
    if (err == ERROR_ACCESS_DENIED && isFolder(target)) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DeleteFileW(winPath(tmp).c_str());
  if (err == ERROR_NOT_SAME_DEVICE) return rewriteInPlace(target, data);
  return fail("rename " + utf8Of(tmp) + " " + utf8Of(target) + ": " + systemMessage(err));
}

namespace {
// Held for the one write of an append only (not its open or close). Windows appends a write to a handle with
// FILE_APPEND_DATA alone at the end as one step, but Wine does not: two such writes side by side can land on the
// same offset, one overwriting the other (seen: 10 of 2,400 lines lost). The C runtime's append mode seeks
// first and has the same hole.
std::mutex appendMu;
}  // namespace

// A log viewer or a backup tool may hold the file a moment without sharing it for writing.
constexpr auto kAppendRetry = std::chrono::milliseconds(500);

result<void> appendFile(const std::filesystem::path& p, std::string_view data) {
  auto until = std::chrono::steady_clock::now() + kAppendRetry;
  HANDLE h;
  for (;;) {
    h = CreateFileW(winPath(p).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD err = GetLastError();
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || std::chrono::steady_clock::now() >= until) {
      return failOp("open", p, err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : DWORD(data.size());
  DWORD wrote = 0;
  DWORD err;
  {
    std::lock_guard lock(appendMu);
    err = WriteFile(h, data.data(), chunk, &wrote, nullptr) ? 0 : GetLastError();
  }
  CloseHandle(h);
  if (err != 0) return failOp("write", p, err);
  return {};
}

result<void> restrictToOwner(const std::filesystem::path& p) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failOp("set access of", p, GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size ? size : 1);
  BOOL got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  DWORD err = got ? 0 : GetLastError();
  CloseHandle(token);
  if (!got) return failOp("set access of", p, err);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  std::vector<unsigned char> aclBuf(aclSize);
  auto* acl = reinterpret_cast<ACL*>(aclBuf.data());
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid)) {
    return failOp("set access of", p, GetLastError());
  }
  // Protected: the entries the folder above would hand down are dropped, so only the owner's entry is left.
  std::wstring name = p.wstring();
  DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   acl, nullptr);
  if (rc != ERROR_SUCCESS) return failOp("set access of", p, rc);
  return {};
}

}  // namespace dw
