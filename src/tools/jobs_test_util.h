// The fixture of the job and CAD proxy tests: a temporary work root with the stand-in CAD tool, and the toolDeps
// that the tool operations take.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/event_log.h"
#include "base/json.h"
#include "cad/cad_pool.h"
#include "cad/cad_test_util.h"
#include "cad/cad_version.h"
#include "platform/files.h"
#include "tools/deps.h"
#include "tools/download_links.h"
#include "tools/root_fence.h"

namespace dw::jobtest {

struct jobsFixture : cadtest::cadFixture {
  rootFence fence{workRoot};
  cadPool pool{cfg};
  versionProbe version{cfg.DraftmillCLI};
  linkStore links;
  eventLog log{logDir, appendFile};
  toolDeps deps{cfg, fence, pool, version, links, log, wallClock::now()};

  // Sessions hold their children until they are killed, so every job's session is stopped before the folder
  // goes.
  ~jobsFixture() {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(workRoot, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      pool.stop(utf8Of(it->path().filename()));
    }
  }
};

// The text of a tool result's only item.
inline std::string textOf(const json& result) {
  if (!result.is_object() || !result.contains("content") || result["content"].size() != 1) return "<not one item>";
  const json& item = result["content"][0];
  return item.value("text", "<no text>");
}

// The paramError's message of a failed result, or "" when it is not one.
template <class T>
std::string paramOf(const result<T>& r) {
  if (r || !r.error().paramMessage()) return "";
  return *r.error().paramMessage();
}

}  // namespace dw::jobtest
