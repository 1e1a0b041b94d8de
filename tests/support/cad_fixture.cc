/*
 * Makes the work and log folders exist before a test uses them, and fills a configuration that
 * points at them.
 */
#include "support/cad_fixture.h"

#include "base/text.h"

namespace dw::test {

std::string standinCad() {
#ifdef DW_STANDIN_CAD
  return DW_STANDIN_CAD;
#else
  return "";
#endif
}

cadFixture::cadFixture(std::string draftmillCLI) {
  // The member initializers have already derived both paths from root, so root must stay declared
  // before them.
  std::filesystem::create_directories(workRoot);
  std::filesystem::create_directories(logDir);
  cfg.DraftmillCLI = std::move(draftmillCLI);
  cfg.WorkRoot = utf8Of(workRoot);
  cfg.LogDir = utf8Of(logDir);
  cfg.IdleMinutes = 1;
}

std::filesystem::path cadFixture::jobFolder(const std::string& job) const {
  auto p = workRoot / job;
  std::filesystem::create_directories(p);
  return p;
}

std::filesystem::path cadFixture::stderrLog(const std::string& job) const {
  return logDir / ("draftmill-" + job + ".stderr.log");
}

}  // namespace dw::test
