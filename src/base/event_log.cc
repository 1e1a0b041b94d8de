#include "base/event_log.h"

#include <fstream>

#include "base/time.h"

namespace dw {

void eventLog::logEvent(json event) {
  if (!event.is_object()) return;
  event["ts"] = rfc3339(wallClock::now(), true);
  std::string line = writeJSON(event);
  line.push_back('\n');
  std::lock_guard lock(logMu_);
  // The date is read under the lock, a moment after "ts", so a line stamped just before midnight may open the
  // next day's file.
  std::filesystem::path file = dir_ / ("deskward-" + localDate(wallClock::now()) + ".jsonl");
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return;
  out.rdbuf()->pubsetbuf(nullptr, 0);
  out.write(line.data(), std::streamsize(line.size()));
}

}  // namespace dw
