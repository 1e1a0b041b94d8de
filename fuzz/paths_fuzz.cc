// Job folders and file arguments: a job id and a path argument come from a tool call. Input: lines of flavour
// ("p" for POSIX, anything else Windows), work root, job id, and the rest as the file argument. What is accepted
// must lie inside the job folder, and cleaning must be idempotent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "platform/paths.h"
#include "tools/job_dirs.h"

namespace {

using namespace dw;

std::string_view takeLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return line;
}

bool dotsAndBlanksOnly(std::string_view e) { return e.find_first_not_of(". ") == std::string_view::npos; }

void checkClean(pathFlavor f, std::string_view p) {
  std::string once = cleanPath(f, p);
  FUZZ_CHECK(!once.empty());
  FUZZ_CHECK(cleanPath(f, once) == once);
}

// full, as resolveInFlavor accepted it for folder: the folder's cleaned text, a separator, and then only plain
// elements, none of them empty, "." or ".." (nor, on Windows, dots and blanks only, or a device as the last).
void checkInside(pathFlavor f, std::string_view folder, const std::string& full) {
  FUZZ_CHECK(cleanPath(f, full) == full);
  std::string base = cleanPath(f, folder);
  // "." and a drive's own folder ("C:.") lose their dot when an element is joined.
  std::string prefix = base;
  if (base == ".") {
    // Unless the first element reads as a drive: cleaning then keeps .\ before it.
    prefix = f == pathFlavor::kWindows && full.starts_with(".\\") ? ".\\" : "";
  } else if (base.size() == 3 && volumeName(f, base).size() == 2 && base[2] == '.') {
    prefix.pop_back();
  } else if (!isPathSeparator(f, prefix.back())) {
    prefix.push_back(pathSeparator(f));
  }
  FUZZ_CHECK(full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0);
  std::string_view rest = std::string_view(full).substr(prefix.size());
  std::string_view last;
  for (size_t i = 0; i <= rest.size();) {
    size_t end = i;
    while (end < rest.size() && !isPathSeparator(f, rest[end])) end++;
    std::string_view e = rest.substr(i, end - i);
    FUZZ_CHECK(!e.empty() && e != "." && e != "..");
    if (f == pathFlavor::kWindows) FUZZ_CHECK(!dotsAndBlanksOnly(e));
    last = e;
    i = end + 1;
  }
  if (f == pathFlavor::kWindows) FUZZ_CHECK(!isReservedDeviceName(last));
  FUZZ_CHECK(rest.find('\0') == std::string_view::npos);
  auto back = relPath(f, folder, full);
  FUZZ_CHECK(back && *back == rest);
  // The accepted path, given again relative to the folder, resolves to itself; unless the argument is trimmed
  // differently then (an element of white space at an end) or its first element now reads as a drive ("a:b",
  // refused in either flavour as not relative).
  std::u32string points = decodeUTF8(rest.substr(0, 8));
  bool driveLike = points.size() > 1 && points[1] == U':';
  if (trimSpace(rest) == rest && !driveLike) {
    auto again = resolveInFlavor(f, folder, rest);
    FUZZ_CHECK(again && *again == full);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  pathFlavor f = takeLine(in) == "p" ? pathFlavor::kPosix : pathFlavor::kWindows;
  std::string root(takeLine(in));
  std::string job(takeLine(in));
  std::string_view arg = in;

  checkClean(f, root);
  checkClean(f, arg);
  std::string folder = root;
  config cfg;
  cfg.WorkRoot = root;
  if (auto dir = jobDir(cfg, job)) {
    FUZZ_CHECK(validJobID(job));
    // The job folder is one element below the work root, named by the id.
    pathFlavor native = nativeFlavor();
    std::string text = utf8Of(*dir);
    FUZZ_CHECK(text == joinPath(native, root, job));
    auto rel = relPath(native, root, text);
    FUZZ_CHECK(rel && *rel == job);
    if (f == native) folder = text;
  } else {
    FUZZ_CHECK(!validJobID(job));
  }

  if (auto full = resolveInFlavor(f, folder, arg)) {
    checkInside(f, folder, *full);
    if (f == nativeFlavor()) {
      auto p = resolveIn(pathOf(folder), arg);
      FUZZ_CHECK(p && utf8Of(*p) == *full);
    }
  }
  return 0;
}
