// The file inventory of a job folder: name, size, modification time and SHA-256 of each file. Listings and
// hashes never fail: an unreadable entry is left out, an unreadable file gets no hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace dw {

class rootFence;

inline constexpr int64_t kHashLimit = 134217728;  // files above 128 MiB are listed without a hash
inline constexpr size_t kListCap = 500;

struct fileInfo {
  std::string Name;  // relative to the scanned folder, "/" between folder names
  int64_t Size = 0;
  std::string Modified;  // RFC 3339, local time
  std::string SHA256;    // 64 lower-case hex digits; empty when too large or unreadable
};

// The SHA-256 of the file's content, streamed in large blocks; "" when it cannot be opened or read, or is not
// a regular file.
std::string fileSHA(const std::filesystem::path& p);

// The files under folder, depth first with each folder's entries in byte order of their names; folders
// themselves are not listed, folders met through links are not entered. A file or folder whose real path lies
// outside the work root (fence), such as one a link leads out to, is left out, and so is a file with more than one
// name (hardLinked of root_fence). The first kListCap files in walk
// order are kept, then sorted by name in byte order.
std::vector<fileInfo> listFiles(const std::filesystem::path& folder, const rootFence& fence);

// "name", "size", "modified", then "sha256" when not empty.
ojson fileJSON(const fileInfo& f);
// The entries as a JSON array; null when there are none.
ojson filesJSON(const std::vector<fileInfo>& files);

}  // namespace dw
