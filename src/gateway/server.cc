#include "gateway/server.h"

#include "base/text.h"
#include "base/version.h"

namespace dw {

server::server(const config& c)
    : cfg(c),
      started(wallClock::now()),
      startedMono(steadyClock::now()),
      cad(c),
      version(c.DraftmillCLI),
      log(pathOf(c.LogDir)),
      deps_{cfg, cad, version, links, log, started} {}

void server::health(httpRequest&, httpResponse& resp) {
  auto up = std::chrono::duration_cast<std::chrono::seconds>(steadyClock::now() - startedMono).count();
  json report{{"ok", true}, {"version", kVersion}, {"uptime_s", int64_t(up)}, {"sessions", cad.count()}};
  writeJSONBody(resp, writeJSON(report));
}

void server::download(httpRequest& req, httpResponse& resp) { dw::download(links, log, req, resp); }

}  // namespace dw
