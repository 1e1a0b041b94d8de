// The fixture of the job and CAD proxy tests: a temporary work root with the stand-in CAD tool, and the toolDeps
// that the tool operations take.
#pragma once

#include <filesystem>

#include "base/event_log.h"
#include "base/time.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "platform/files.h"
#include "support/cad_fixture.h"
#include "tools/deps.h"
#include "tools/download_links.h"
#include "tools/root_fence.h"

namespace dw::test {

struct jobsFixture : cadFixture {
  explicit jobsFixture(std::string draftmillCLI = standinCad()) : cadFixture(std::move(draftmillCLI)) {}

  rootFence fence{workRoot};
  cadPool pool{cfg};
  versionProbe version{cfg.DraftmillCLI};
  linkStore links;
  eventLog log{logDir, appendFile};
  toolDeps deps{cfg, fence, pool, version, links, log, wallClock::now()};

  // Sessions hold their children until they are killed, so every job's session is stopped before the folder
  // goes.
  ~jobsFixture();
};

}  // namespace dw::test
