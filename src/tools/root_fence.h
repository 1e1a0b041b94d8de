// Confinement by real path. The text rules of job_dirs keep a job id or file argument from naming anything
// outside its job folder; a link (or, on Windows, a junction) inside the work root could still lead out. So a job
// folder, and every file that a tool opens, lists, hashes or hands to the CAD tool, counts as inside only when
// its real path, links resolved, lies inside the work root's real path. Links that stay inside keep working.
// Holds no lock and changes nothing; any number of calls may run at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"
#include "platform/folder_hold.h"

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

// resolveIn, and the full path must lie inside the work root by its real path as well: that real path (what the
// check found, so a link changed afterwards does not change what is used), or resolveIn's paramError, or the
// paramError kPathOutside for a path that a link leads out.
result<std::filesystem::path> resolveInside(const rootFence& fence, const std::filesystem::path& jobFolder,
                                            std::string_view arg);

// A job file confined for the length of one call that hands it to a child: its real path, and the folder it lies
// in held (folderHold) from the check until the fencedFile goes, so that the outcome can be checked again where
// the gateway sees it. What is left open between the check and the child's own open is that of folderHold: on
// POSIX a folder on the way can be renamed and replaced by a link, which the checks after the call find for a read
// while the link is still there or the rename shows in the folder's change time, and for a write always (the file
// in the folder held is then not written), though the file has been written where the link led by then; on
// Windows the folders cannot be replaced while held.
class fencedFile {
 public:
  // resolveInside, then the file's folder held by a walk down from the work root that follows no link. Errors:
  // resolveInside's; kPathOutside also when an element of the folder, or the file itself, is a link by the time
  // it is held; the text of folderHold::entry when the file cannot be looked at. A folder that does not exist is no
  // error (the CAD tool answers for it); the checks after the call then look for it afresh.
  static result<std::unique_ptr<fencedFile>> open(const rootFence& fence, const std::filesystem::path& jobFolder,
                                                  std::string_view arg);

  // The real path, to hand to the child.
  const std::filesystem::path& path() const { return real_; }
  // After a child has read the file: true when the path still leads to the folder held and the name there is the
  // file that was checked, no link.
  bool readInside() const;
  // After a child has written the file: true when the path still leads to the folder held and the name there is a
  // regular file of one name that the write made or changed (another identity, size or time of last write than at
  // the check).
  bool wroteInside() const;
  // True when the name was, at the check, a regular file with more than one name (hard link). Another name may lie
  // outside the work root, and a tool that writes the file in place would change that file too.
  bool otherNames() const { return before_.regular && before_.links != 1; }

  fencedFile(std::filesystem::path real, std::filesystem::path root, std::filesystem::path folder, std::string name,
             std::unique_ptr<folderHold> hold, entryFacts before);

 private:
  // The hold of the check, or a new one when the folder was missing then; null when it cannot be had.
  const folderHold* heldNow(std::unique_ptr<folderHold>& fresh) const;

  std::filesystem::path real_, root_, folder_;  // folder_: the file's folder relative to root_
  std::string name_;
  std::unique_ptr<folderHold> hold_;  // null when the folder was missing at the check
  entryFacts before_;                 // the name in the folder at the check
};

// The content of the file p, a regular file whose real path lies inside the work root, read as the check found it:
// the folder of its real path held from the work root down and the file opened there, neither of them through a
// link, so a link swapped in after the check is refused and not read. links, when given, is set to the file's
// number of names. Errors: "<p> lies outside the work root"; those of folderHold::open and readText.
result<std::string> readInside(const rootFence& fence, const std::filesystem::path& p, uint64_t* links = nullptr);

// The steps of fencedFile::open (and readInside, which has kChecked alone), for tests that change the disk between
// them: kChecked once the real path is checked, before the folder is held; kHeld once it is held, before the caller
// hands the path to a child.
enum class fenceStage { kChecked, kHeld };
// For tests: hook is called at each stage of every fencedFile::open and readInside, on the caller's thread; an empty
// hook, the default, calls nothing. Set it while no call runs.
void setFenceHookForTest(std::function<void(fenceStage)> hook);

}  // namespace dw
