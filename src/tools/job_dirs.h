// Job ids, job folders and the confinement of file arguments to a job folder: the only way a job, review, link
// or cad_ tool names a path. Pure path logic apart from openJobDir's queries of the folder; nothing here
// creates, changes or removes anything, and nothing holds state, so any number of calls may run at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/error.h"
#include "platform/paths.h"

namespace dw {

class rootFence;

inline constexpr const char* kBadJobID =
    "job must be 1-64 letters, digits, '.', '_' or '-', starting with a letter or digit";
inline constexpr const char* kPathRequired = "path is required";
inline constexpr const char* kPathNotRelative = "path must be relative to the job folder, like \"plate.dxf\"";
inline constexpr const char* kPathOutside = "path must stay inside the job folder";

// 1-64 ASCII letters, digits, '.', '_' or '-', the first a letter or digit, and no ".."; by the Windows rules
// also no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension), which no folder can bear.
bool validJobID(pathFlavor f, std::string_view job);
// validJobID by the rules of the platform.
bool validJobID(std::string_view job);

// The work root joined with the id and cleaned; a paramError (kBadJobID) for an id that validJobID refuses.
// On Windows ids that differ only in ASCII letter case or trailing dots give one folder, and so one job: the
// session pool and the job lock treat them as one (nameKey), and the record keeps the id it was made with.
result<std::filesystem::path> jobDir(const config& cfg, const std::string& job);
// jobDir, and the folder must exist (links followed) with its real path inside the work root (fence): else the
// plain error "job %q is not open; call job_open first". The path returned is jobDir's.
result<std::filesystem::path> openJobDir(const config& cfg, const rootFence& fence, const std::string& job);

// The file argument (trimmed here) joined to jobFolder and cleaned, in the platform's form. paramErrors:
// kPathRequired for an empty argument; kPathNotRelative for one that begins with "/" or "\\" or whose second
// character is ":"; kPathOutside for one that holds a NUL character, climbs above the job folder with ".." at
// any point, or names the folder itself, and on Windows for a last element that is a device name, an element
// of dots and blanks only, or an element holding ":" (which would name an alternate data stream of a file,
// which no listing shows). Lexical: links inside the job folder are not followed (resolveInside of
// tools/root_fence adds that check) and the file need not exist.
result<std::filesystem::path> resolveIn(const std::filesystem::path& jobFolder, std::string_view arg);
// resolveIn by the rules of flavour f, on UTF-8 text.
result<std::string> resolveInFlavor(pathFlavor f, std::string_view jobFolder, std::string_view arg);

// "<WorkRoot>/_tmp": where whole-file replacements are prepared, so that no temporary ever shows in a job folder.
std::filesystem::path tempDir(const config& cfg);

}  // namespace dw
