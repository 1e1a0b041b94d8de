/*
 * Turns job ids and file arguments into paths below the work root, refusing bad text before
 * anything is joined. An id passes validJobID, then jobDir joins it, and openJobDir also asks the
 * fence about the real folder. A file argument passes through resolveInFlavor, which trims it,
 * refuses absolute forms, resolves its dot elements, joins the rest and checks the result once
 * more. The flavour is a parameter, so the rules of either platform can run on the other.
 */
#include "tools/job_dirs.h"

#include "base/text.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

// Plain ASCII ranges, so the locale has no say and the bytes of a multi-byte UTF-8 character are
// refused. As "_" cannot come first, no job can take the name "_tmp" that tempDir uses.
bool idChar(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return !first && (c == '.' || c == '_' || c == '-');
}

// Windows drops trailing dots and blanks of an element, so such an element could come to mean "." or "..".
bool dotsAndBlanksOnly(std::string_view e) { return e.find_first_not_of(". ") == std::string_view::npos; }

}  // namespace

bool validJobID(pathFlavor f, std::string_view job) {
  if (job.empty() || job.size() > 64) return false;
  for (size_t i = 0; i < job.size(); i++) {
    if (!idChar(job[i], i == 0)) return false;
  }
  // Each character of "a..b" passes on its own, so the pair needs its own check; a single trailing
  // dot, as in "plate.", is allowed.
  if (job.find("..") != std::string_view::npos) return false;
  return f != pathFlavor::kWindows || !isReservedDeviceName(job);
}

bool validJobID(std::string_view job) { return validJobID(nativeFlavor(), job); }

result<std::filesystem::path> jobDir(const config& cfg, const std::string& job) {
  if (!validJobID(job)) return failParam(kBadJobID);
  return pathOf(joinPath(nativeFlavor(), cfg.WorkRoot, job));
}

result<std::filesystem::path> openJobDir(const config& cfg, const rootFence& fence, const std::string& job) {
  auto dir = jobDir(cfg, job);
  if (!dir) return dir;
  bool folder = false;
  // A plain file of that name gets the same answer as a missing folder.
  if (!fence.inside(*dir, &folder) || !folder) return fail("job " + quote(job) + " is not open; call job_open first");
  return dir;
}

result<std::string> resolveInFlavor(pathFlavor f, std::string_view jobFolder, std::string_view arg) {
  std::string_view a = trimSpace(arg);
  if (a.empty()) return failParam(kPathRequired);
  // Eight bytes always hold the first two characters, at four bytes each at most. Looking at
  // characters and not bytes catches "\xC3\xA9:x", where the colon is the third byte.
  std::u32string points = decodeUTF8(a.substr(0, 8));
  if (a[0] == '/' || a[0] == '\\' || (points.size() > 1 && points[1] == U':')) return failParam(kPathNotRelative);
  if (a.find('\0') != std::string_view::npos) return failParam(kPathOutside);
  if (f == pathFlavor::kWindows) {
    // Looks at the raw elements, before "." and ".." are resolved, so an element that a later ".."
    // would cancel is checked too.
    for (size_t i = 0; i <= a.size();) {
      size_t end = a.find_first_of("/\\", i);
      if (end == std::string_view::npos) end = a.size();
      std::string_view e = a.substr(i, end - i);
      // Real "." and ".." pass here because climbFreeElements deals with them next; "..." and "..
      // " are refused.
      if (!e.empty() && e != "." && e != ".." && dotsAndBlanksOnly(e)) return failParam(kPathOutside);
      if (e.find(':') != std::string_view::npos) return failParam(kPathOutside);
      i = end + 1;
    }
  }
  auto elems = climbFreeElements(a);
  // No elements remain for "." or "a/..", which name the job folder itself.
  if (!elems || elems->empty()) return failParam(kPathOutside);
  // Only the last element is tested: "sub/nul.dxf" is refused, "CON\\plate.dxf" is not.
  if (f == pathFlavor::kWindows && isReservedDeviceName(elems->back())) return failParam(kPathOutside);
  std::string rel;
  for (const std::string& e : *elems) {
    if (!rel.empty()) rel.push_back(pathSeparator(f));
    rel += e;
  }
  std::string full = joinPath(f, jobFolder, rel);
  // The elements are free of separators and dot elements, so this holds by construction; it guards the join.
  auto back = relPath(f, jobFolder, full);
  if (!back || *back == "." || *back == ".." || back->starts_with(std::string("..") + pathSeparator(f))) {
    return failParam(kPathOutside);
  }
  return full;
}

result<std::filesystem::path> resolveIn(const std::filesystem::path& jobFolder, std::string_view arg) {
  auto full = resolveInFlavor(nativeFlavor(), utf8Of(jobFolder), arg);
  if (!full) return std::unexpected(full.error());
  return pathOf(*full);
}

std::filesystem::path tempDir(const config& cfg) { return pathOf(joinPath(nativeFlavor(), cfg.WorkRoot, "_tmp")); }

}  // namespace dw
