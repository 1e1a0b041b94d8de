#include "tools/inventory.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/text.h"
#include "base/time.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHashBlock = 1 << 20;
// Deeper trees are not walked further: a cycle the platform does not report as a link ends here.
constexpr int kMaxDepth = 128;

struct walker {
  const rootFence& fence;
  std::vector<fileInfo> files;

  void walk(const fs::path& dir, const std::string& prefix, int depth) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    for (fs::directory_iterator end; it != end;) {
      entries.emplace_back(utf8Of(it->path().filename()), *it);
      it.increment(ec);
      if (ec) break;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, entry] : entries) {
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      fs::file_status own = entry.symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(own)) {
        // Windows does not report a junction as a link, so every folder is checked before it is entered.
        if (depth < kMaxDepth && fence.inside(entry.path())) walk(entry.path(), rel, depth + 1);
        continue;
      }
      if (files.size() >= kListCap) continue;
      // What a link leads to outside the work root is not part of the job; what stays inside is taken by its
      // real path from here on.
      if (auto real = fence.inside(entry.path())) add(*real, rel);
    }
  }

  void add(const fs::path& p, std::string rel) {
    // A link stands for what it points to; a link to a folder is neither entered nor listed.
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || fs::is_directory(st)) return;
    // A file with other names may be one of a file outside the work root.
    if (fs::is_regular_file(st) && regularFileHardLinked(p)) return;
    fileInfo f;
    f.Name = std::move(rel);
    if (fs::is_regular_file(st)) {
      auto size = fs::file_size(p, ec);
      if (ec) return;
      f.Size = int64_t(size);
    }
    auto mtime = fs::last_write_time(p, ec);
    if (ec) return;
    auto sys = std::chrono::file_clock::to_sys(mtime);
    f.Modified = rfc3339(std::chrono::time_point_cast<wallClock::duration>(sys));
    if (fs::is_regular_file(st) && f.Size <= kHashLimit) f.SHA256 = fileSHA(p);
    files.push_back(std::move(f));
  }
};

}  // namespace

std::string fileSHA(const fs::path& p) {
  sha256 h;
  auto read = readBlocks(p, kHashBlock, [&](const char* data, size_t n) { h.update(data, n); });
  if (!read) return "";
  return h.hexDigest();
}

std::vector<fileInfo> listFiles(const fs::path& folder, const rootFence& fence) {
  walker w{fence, {}};
  try {
    w.walk(folder, "", 0);
  } catch (const std::exception&) {
    // Only allocation can throw here; what was collected stands.
  }
  std::sort(w.files.begin(), w.files.end(), [](const fileInfo& a, const fileInfo& b) { return a.Name < b.Name; });
  return std::move(w.files);
}

ojson fileJSON(const fileInfo& f) {
  ojson o = ojson::object();
  o["name"] = f.Name;
  o["size"] = f.Size;
  o["modified"] = f.Modified;
  if (!f.SHA256.empty()) o["sha256"] = f.SHA256;
  return o;
}

ojson filesJSON(const std::vector<fileInfo>& files) {
  if (files.empty()) return nullptr;
  ojson list = ojson::array();
  for (const fileInfo& f : files) list.push_back(fileJSON(f));
  return list;
}

}  // namespace dw
