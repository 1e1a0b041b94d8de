// Confinement by real path. The text rules of job_dirs keep a job id or file argument from naming anything
// outside its job folder; a link (or, on Windows, a junction) inside the work root could still lead out. So a job
// folder, and every file that a tool opens, lists, hashes or hands to the CAD tool, counts as inside only when
// its real path, links resolved, lies inside the work root's real path. Links that stay inside keep working.
// Holds no lock and changes nothing; any number of calls may run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace dw {

class rootFence {
 public:
  // Resolves the work root's own links once, now, so the work root should exist by then; when it cannot be
  // resolved, its absolute path as written stands.
  explicit rootFence(const std::filesystem::path& workRoot);

  // The real path of p (realPath of platform/files) when it lies strictly inside the work root; nullopt when it
  // lies outside, is the work root itself, or cannot be resolved. What the path leads to can change after the
  // check: open the path returned, and where a handle gives its own real path, check that with holds.
  // The folder that the work root led to at construction is the one that counts. While the work root still leads
  // there, links above it are not resolved again (they lie outside the work root, where no tool writes, and
  // resolving them on every call would cost each tool a walk of the whole path); once it leads elsewhere, say
  // replaced by a link that leads out, a path through it is inside only when its real path lies in that first
  // folder.
  // isFolder, when given, tells whether the path leads to an existing folder.
  std::optional<std::filesystem::path> inside(const std::filesystem::path& p, bool* isFolder = nullptr) const;
  // True when real, a path whose links are resolved already, lies strictly inside the work root.
  bool holds(const std::filesystem::path& real) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  result<std::filesystem::path> resolve(const std::filesystem::path& p, bool* isFolder) const;

  std::filesystem::path root_;
  std::filesystem::path named_;     // the work root as written, made absolute
  std::optional<fileIdentity> id_;  // what root_ led to at the start
  bool rootClean_ = false;          // root_ is a POSIX path that cleanAlready finds clean
};

// True when p leads to a regular file that has more than one name (hard link). Another name of the file may lie
// outside the work root, and no real path tells which name came first, so such a file is no file of a job: the
// tools neither list, read, hash nor hand it out. A regular file whose count cannot be read counts as such a file;
// a folder, or a path that leads nowhere, does not.
bool hardLinked(const std::filesystem::path& p);
// The same for p that the caller has already found to be a regular file, without looking at it again.
bool regularFileHardLinked(const std::filesystem::path& p);

// resolveIn, and the full path must lie inside the work root by its real path as well: the full path as
// resolveIn gives it, or resolveIn's paramError, or the paramError kPathOutside for a path that a link leads out.
result<std::filesystem::path> resolveInside(const rootFence& fence, const std::filesystem::path& jobFolder,
                                            std::string_view arg);

}  // namespace dw
