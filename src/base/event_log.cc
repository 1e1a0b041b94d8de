#include "base/event_log.h"

#include <cstdio>
#include <string>

#include "base/time.h"

namespace dw {

void eventLog::logEvent(json event) {
  if (!event.is_object()) return;
  event["ts"] = rfc3339(wallClock::now(), true);
  std::string line = writeJSON(event);
  line.push_back('\n');
  // The date is read a moment after "ts", so a line stamped just before midnight may go to the next day's file.
  std::filesystem::path file = dir_ / ("deskward-" + localDate(wallClock::now()) + ".jsonl");
  auto written = append_(file, line);
  if (written) return;
  uint64_t n = lost_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string note = localDateTime(wallClock::now()) + " event log: line lost (" + std::to_string(n) +
                     " so far): " + written.error().text() + "\n";
  fputs(note.c_str(), stderr);
  fflush(stderr);
}

}  // namespace dw
