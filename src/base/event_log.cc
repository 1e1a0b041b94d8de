#include "base/event_log.h"

#include "base/time.h"

namespace dw {

void eventLog::logEvent(json event) {
  if (!event.is_object()) return;
  event["ts"] = rfc3339(wallClock::now(), true);
  std::string line = writeJSON(event);
  line.push_back('\n');
  // The date is read a moment after "ts", so a line stamped just before midnight may go to the next day's file.
  std::filesystem::path file = dir_ / ("deskward-" + localDate(wallClock::now()) + ".jsonl");
  (void)append_(file, line);
}

}  // namespace dw
