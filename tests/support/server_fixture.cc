#include "support/server_fixture.h"

#include <filesystem>
#include <string>

#include "base/text.h"
#include "support/events.h"

namespace dw::test {

void serverFixture::SetUp() {
  std::filesystem::create_directories(root_.path() / "logs" / "shots");
  std::filesystem::create_directories(root_.path() / "work");
  cfg_.FullToken = std::string(32, 'f');
  cfg_.ReviewToken = std::string(32, 'r');
  cfg_.DraftmillCLI = utf8Of(root_.path() / "no-such-cad-tool");
  cfg_.WorkRoot = utf8Of(root_.path() / "work");
  cfg_.LogDir = utf8Of(root_.path() / "logs");
  cfg_.IdleMinutes = 240;
  cfg_.Listen = "127.0.0.1:0";
  srv_ = std::make_unique<server>(cfg_);
}

void serverFixture::TearDown() { srv_.reset(); }

std::vector<json> serverFixture::events() const { return readEvents(root_.path() / "logs"); }

}  // namespace dw::test
