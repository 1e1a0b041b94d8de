// What the server hands the tool operations: each operation takes the pieces it uses from here, so no unit
// below the gateway needs the server itself.
#pragma once

#include "base/config.h"
#include "base/event_log.h"
#include "base/time.h"

namespace dw {

class cadPool;
class rootFence;
class versionProbe;
class linkStore;

struct toolDeps {
  const config& cfg;
  const rootFence& fence;
  cadPool& cad;
  versionProbe& version;
  linkStore& links;
  eventLog& log;
  wallClock::time_point started;
};

}  // namespace dw
