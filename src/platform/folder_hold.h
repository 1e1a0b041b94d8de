// The folders of a path held open for the length of one call, reached from a trusted folder one element at a
// time without following a link, so that a folder that someone renames and replaces by a link while the call runs
// is noticed, and on Windows cannot be renamed or replaced at all.
// POSIX: each element is opened with openat and O_NOFOLLOW from the one before, and each stays open. A folder on
// the way can still be renamed while it is held; what stays true is that the last descriptor is the folder that
// was checked, and stillReached tells whether the path still leads to it and whether a folder on the way was
// renamed meanwhile, as far as change times tell: they are as coarse as the file system keeps them (on Linux a
// clock tick of a few milliseconds), so a rename away and back within one tick goes unseen.
// Windows: every element from the trusted folder down is opened without delete sharing and kept open, which keeps
// each of them from being renamed, deleted or replaced while the hold lives; an element that is a reparse point
// (a link or a junction) is refused. Where something else has an element open for deleting, that element is
// held with delete sharing instead, and stillReached is the check that remains.
// A hold is used by one thread at a time; any number of holds may exist side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace dw {

// What a name in a held folder is, the name itself looked at (a link is never followed).
struct entryFacts {
  bool exists = false;
  bool regular = false;  // a regular file; false for a link, a folder or anything else
  bool link = false;     // a symbolic link, or on Windows any reparse point (a junction included)
  uint64_t links = 0;    // names of the file (hard links)
  fileIdentity id{};     // POSIX: device and inode; Windows: the volume's serial number and the file's index
  int64_t size = 0;
  int64_t modifiedNs = 0;  // last write, nanoseconds since an epoch of the platform
  bool operator==(const entryFacts&) const = default;
};

class folderHold {
 public:
  virtual ~folderHold() = default;
  // Holds root, a folder given by its real path (trusted: it is opened as written), and each element of rel below
  // it, one from the other; rel is relative, without "." or "..", and may be empty. Fails with
  // "open <path>: <system text>" (on Windows also "open <path>: a link" for a reparse point) for an element that
  // is missing, a link, or no folder; missing, when given, tells whether an element was missing.
  static result<std::unique_ptr<folderHold>> open(const std::filesystem::path& root, const std::filesystem::path& rel,
                                                  bool* missing = nullptr);

  // The path of the last folder held, as it was given.
  virtual const std::filesystem::path& path() const = 0;
  // The facts of name (one element, no separator) in the last folder held; exists false when there is none.
  // Fails with "stat <path>: <system text>" when it cannot be looked at.
  virtual result<entryFacts> entry(const std::string& name) const = 0;
  // True when walking from root to the last folder again, as open does, reaches the folder held (on POSIX also: and
  // no folder below root on the way was renamed meanwhile, as far as its change time tells).
  virtual bool stillReached() const = 0;
  // The whole content of the regular file name in the last folder held, opened without following a link, and
  // links, when given, set to its number of names. Fails with "open <path>: <system text>" for a link (on Windows
  // "open <path>: a link") or a file that cannot be opened, "read <path>: not a regular file" for anything else.
  virtual result<std::string> readText(const std::string& name, uint64_t* links = nullptr) const = 0;
};

// Makes link a symbolic link to the folder target, as any local user can where links can be made: for tests and
// benchmarks that build what such a user could. On Windows the link is made without the privilege where the
// system allows it (developer mode). Errors: "link <link>: <system text>", or "link <link>: the system made no
// link" where the call succeeds without one (Wine).
result<void> makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace dw
