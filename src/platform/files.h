// File access that the gateway's records and hashes need beyond std::filesystem: whole-file replacement that
// never leaves a half-written file, whole appends, folders created 0755, sequential block reads without
// iostreams, and the real path of a file with its links resolved.
// Errors carry the operation, the path and the system's text ("open /w/job.json: No such file or directory").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dw {

// Creates p and its missing parents (permission bits 0755 where the platform has them). Succeeds when p is
// already a folder; fails when p or a parent is something else. The error names p, whichever step failed:
// "mkdir <p>: <system text>".
result<void> makeDirs(const std::filesystem::path& p);

// Reads p from start to end in blocks of at most blockSize bytes and hands each to sink; the file is never held
// whole. Only regular files are read: a pipe or device fails at once instead of blocking. The file is shared
// with writers, renames and deletes while it is read, and closed on every path.
result<void> readBlocks(const std::filesystem::path& p, size_t blockSize,
                        const std::function<void(const char*, size_t)>& sink);
// The whole content of a regular file.
result<std::string> readFileText(const std::filesystem::path& p);

// Replaces target with data as one step: the text goes to a new, uniquely named file in tmpDir (created on
// demand), is flushed to the disk, and is renamed over target (permission bits 0644). On Windows the rename
// replaces target under open readers where the system allows it; otherwise a rename that meets a sharing or access
// error is retried for up to three seconds. The temporary is removed on every failure.
// When tmpDir lies on another volume than target, target is rewritten in place instead.
result<void> replaceFile(const std::filesystem::path& target, std::string_view data,
                         const std::filesystem::path& tmpDir);

// The path that the system reaches when it opens p, with every link resolved (symbolic links; on Windows also
// junctions and other reparse points), as far as p exists: the part of p that exists is resolved by the system,
// the rest is appended as written. A relative p counts from the current folder. On POSIX ".." steps back from
// what the link before it led to, as open(2) does, and a link whose target is missing resolves to that target;
// on Windows p is cleaned as the system cleans it. Errors: a loop of links, an element that cannot be queried
// (no permission), ".." after a missing element, and on Windows an element that exists but cannot be opened,
// such as a link whose target is missing.
result<std::filesystem::path> realPath(const std::filesystem::path& p);
// realPath(base / rel) for a folder base that is a real path already (as realPath gives it): only the elements
// of rel are looked at, so the cost is that of rel alone. On Windows, where one query resolves a whole path, it
// is realPath(base / rel). isFolder, when given, tells whether the path leads to an existing folder.
result<std::filesystem::path> realPathBelow(const std::filesystem::path& base, const std::filesystem::path& rel,
                                            bool* isFolder = nullptr);

// What a path leads to, links followed: the same folder or file gives the same identity for as long as it
// exists, wherever it is moved. POSIX: device and inode. Nullopt when p cannot be queried, and always on Windows,
// where nothing needs it (see realPathBelow).
struct fileIdentity {
  uint64_t device = 0, node = 0;
  bool operator==(const fileIdentity&) const = default;
};
std::optional<fileIdentity> identityOf(const std::filesystem::path& p);

// How many names (hard links) the file that p leads to has in its file system, links followed: 1 for a file that
// only p names. POSIX: st_nlink; Windows: nNumberOfLinks. A folder counts as the system counts it (on POSIX its
// subfolders too). Nullopt when p cannot be queried.
std::optional<uint64_t> linkCountOf(const std::filesystem::path& p);

// Opens p for appending (created with permission bits 0644 when missing), writes data in one write and closes
// it. Each such write lands whole at the end of the file, so appends of the gateway that run side by side never
// interleave or overwrite one another. POSIX takes no lock of ours (the system appends whole); the win32 half
// holds one process-wide lock for the write alone. A short write is not completed. On Windows the file is opened
// with full sharing, and an open that another program's handle refuses (a reader that shares no writing) is tried
// again for up to half a second. Errors: "open <p>: <system text>", "write <p>: <system text>".
result<void> appendFile(const std::filesystem::path& p, std::string_view data);

// Leaves p (a file or a folder) readable and writable by its owner alone: POSIX permission bits 0600 for a file,
// 0700 for a folder; on Windows a protected ACL with one entry, full control for the process's user, which what
// is later created in a folder inherits. Errors: "chmod <p>: <system text>", "set access of <p>: <system text>".
result<void> restrictToOwner(const std::filesystem::path& p);

}  // namespace dw
