#include "platform/paths.h"

#include "base/text.h"

namespace dw {
namespace {

bool anySep(char c) { return c == '/' || c == '\\'; }

// Length of the element at p[i], up to the next separator of flavour f.
size_t elementEnd(pathFlavor f, std::string_view p, size_t i) {
  while (i < p.size() && !isPathSeparator(f, p[i])) i++;
  return i;
}

bool foldEqual(pathFlavor f, std::string_view a, std::string_view b) {
  if (f == pathFlavor::kPosix) return a == b;
  return equalFoldASCII(a, b);
}

struct splitPath {
  std::string volume;  // with the flavour's separators
  bool rooted = false;
  std::vector<std::string> elems;
};

splitPath split(pathFlavor f, std::string_view p) {
  splitPath s;
  std::string_view vol = volumeName(f, p);
  s.volume = std::string(vol);
  for (char& c : s.volume) {
    if (isPathSeparator(f, c)) c = pathSeparator(f);
  }
  std::string_view rest = p.substr(vol.size());
  s.rooted = !rest.empty() && isPathSeparator(f, rest[0]);
  for (size_t i = 0; i < rest.size();) {
    size_t end = elementEnd(f, rest, i);
    std::string_view e = rest.substr(i, end - i);
    i = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!s.elems.empty() && s.elems.back() != "..") {
        s.elems.pop_back();
      } else if (!s.rooted) {
        s.elems.emplace_back("..");
      }
      continue;
    }
    s.elems.emplace_back(e);
  }
  return s;
}

std::string joinElems(pathFlavor f, const std::vector<std::string>& elems, size_t from) {
  std::string out;
  for (size_t i = from; i < elems.size(); i++) {
    if (!out.empty()) out.push_back(pathSeparator(f));
    out += elems[i];
  }
  return out;
}

}  // namespace

char pathSeparator(pathFlavor f) { return f == pathFlavor::kWindows ? '\\' : '/'; }

bool isPathSeparator(pathFlavor f, char c) { return c == '/' || (f == pathFlavor::kWindows && c == '\\'); }

std::string_view volumeName(pathFlavor f, std::string_view p) {
  if (f != pathFlavor::kWindows || p.size() < 2) return {};
  // A separator is no drive letter: \: is the root and an element named ":".
  if (p[1] == ':' && !anySep(p[0])) return p.substr(0, 2);
  if (!anySep(p[0]) || !anySep(p[1])) return {};
  // \\server\share; or \\?\ and \\.\ followed by one element, or by "UNC" and a server and share.
  size_t i = 2;
  size_t last = 2;
  int want = 2;
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && anySep(p[3])) {
    i = 4;
    last = 3;
    want = 1;
    size_t end = elementEnd(f, p, i);
    if (equalFoldASCII(p.substr(i, end - i), "unc")) {
      last = end;
      want = 2;
      i = end + 1;
    }
  }
  for (int k = 0; k < want && i < p.size(); k++) {
    size_t end = elementEnd(f, p, i);
    if (end == i) break;
    last = end;
    i = end + 1;
  }
  return p.substr(0, last);
}

bool cleanAlready(pathFlavor f, std::string_view p) {
  if (f != pathFlavor::kPosix || p.empty()) return false;
  if (p == "/") return true;
  size_t i = p[0] == '/' ? 1 : 0;
  for (;;) {
    size_t end = p.find('/', i);
    std::string_view e = p.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (e.empty() || e == "." || e == "..") return false;
    if (end == std::string_view::npos) return true;
    i = end + 1;
  }
}

std::string cleanPath(pathFlavor f, std::string_view p) {
  // Job folders and files are mostly named by clean paths; those need no splitting.
  if (cleanAlready(f, p)) return std::string(p);
  splitPath s = split(f, p);
  std::string out = s.volume;
  if (s.rooted) out.push_back(pathSeparator(f));
  out += joinElems(f, s.elems, 0);
  if (out.empty() || (out == s.volume && !s.rooted && s.volume.size() == 2)) out += ".";
  // A relative path whose first element now reads as a drive (a\..\c:x cleaned) keeps .\ before it, so that it
  // still names what it named and cleans to itself.
  if (s.volume.empty() && !s.rooted && !volumeName(f, out).empty()) out = ".\\" + out;
  return out;
}

std::string joinPath(pathFlavor f, std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : cleanPath(f, name);
  if (name.empty()) return cleanPath(f, dir);
  std::string joined(dir);
  joined.push_back(pathSeparator(f));
  joined += name;
  return cleanPath(f, joined);
}

std::optional<std::string> relPath(pathFlavor f, std::string_view base, std::string_view target) {
  splitPath b = split(f, cleanPath(f, base));
  splitPath t = split(f, cleanPath(f, target));
  if (!foldEqual(f, b.volume, t.volume) || b.rooted != t.rooted) return std::nullopt;
  size_t common = 0;
  while (common < b.elems.size() && common < t.elems.size() && foldEqual(f, b.elems[common], t.elems[common])) {
    common++;
  }
  for (size_t i = common; i < b.elems.size(); i++) {
    if (b.elems[i] == "..") return std::nullopt;
  }
  std::vector<std::string> rel(b.elems.size() - common, "..");
  rel.insert(rel.end(), t.elems.begin() + long(common), t.elems.end());
  if (rel.empty()) return std::string(".");
  return joinElems(f, rel, 0);
}

std::optional<std::vector<std::string>> climbFreeElements(std::string_view rel) {
  std::vector<std::string> elems;
  for (size_t i = 0; i <= rel.size();) {
    size_t end = i;
    while (end < rel.size() && !anySep(rel[end])) end++;
    std::string_view e = rel.substr(i, end - i);
    i = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (elems.empty()) return std::nullopt;
      elems.pop_back();
      continue;
    }
    elems.emplace_back(e);
  }
  return elems;
}

std::string nameKey(pathFlavor f, std::string_view name) {
  if (f == pathFlavor::kPosix) return std::string(name);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return lowerASCII(name);
}

bool isReservedDeviceName(std::string_view element) {
  // The device name is what stands before the first dot or colon, without the blanks Windows drops there.
  size_t stop = element.find_first_of(".:");
  std::string_view stem = element.substr(0, stop);
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string s = lowerASCII(stem);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul" || s == "conin$" || s == "conout$") return true;
  if (s.size() < 4 || (s.compare(0, 3, "com") != 0 && s.compare(0, 3, "lpt") != 0)) return false;
  std::string_view digit = std::string_view(s).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace dw
