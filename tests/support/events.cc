/*
 * Joins the log files of a folder into one text, from which the parsed events are then taken line
 * by line.
 */
#include "support/events.h"

#include <algorithm>
#include <sstream>

#include "support/files.h"

namespace dw::test {

std::string eventLogText(const std::filesystem::path& logDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With an error code, a missing folder ends the loop at once instead of throwing, and the text
  // stays empty.
  for (auto it = std::filesystem::directory_iterator(logDir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("deskward-") && name.ends_with(".jsonl")) files.push_back(it->path());
  }
  // Directory order is unspecified, but the date in the names sorts as text in time order.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += readFile(f);
  return text;
}

std::vector<json> readEvents(const std::filesystem::path& logDir) {
  std::vector<json> out;
  std::istringstream in(eventLogText(logDir));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

}  // namespace dw::test
