// The gateway's event log as tests read it back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace dw::test {

// The text of every event-log file (deskward-YYYYMMDD.jsonl) in logDir, oldest first; "" when there is none.
std::string eventLogText(const std::filesystem::path& logDir);

// Every line of those files, parsed, in order; a line that is not JSON throws.
std::vector<json> readEvents(const std::filesystem::path& logDir);

}  // namespace dw::test
