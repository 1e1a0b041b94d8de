#include "gateway/health.h"

#include <chrono>
#include <cstdint>

#include "base/json.h"
#include "base/time.h"
#include "base/version.h"

namespace dw {

void health(server& s, httpRequest&, httpResponse& resp) {
  auto up = std::chrono::duration_cast<std::chrono::seconds>(steadyClock::now() - s.startedMono).count();
  json report{{"ok", true},
              {"version", kVersion},
              {"uptime_s", int64_t(up)},
              {"sessions", s.cad.countNow()},
              {"log_lines_lost", s.log.lostLines()}};
  writeJSONBody(resp, writeJSON(report));
}

}  // namespace dw
