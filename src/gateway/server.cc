#include "gateway/server.h"

#include "base/text.h"
#include "platform/files.h"

namespace dw {

server::server(const config& c)
    : cfg(c),
      fence(pathOf(c.WorkRoot)),
      started(wallClock::now()),
      startedMono(steadyClock::now()),
      cad(c),
      version(c.DraftmillCLI),
      log(pathOf(c.LogDir), appendFile),
      deps_{cfg, fence, cad, version, links, log, started} {}

void server::download(httpRequest& req, httpResponse& resp) { dw::download(links, fence, log, req, resp); }

}  // namespace dw
