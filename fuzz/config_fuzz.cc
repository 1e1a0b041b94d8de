// The configuration file's text as the gateway reads it at startup: a configuration that loads is complete.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "gateway/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = dw::parseConfig(text, "config.json");
  if (!cfg) {
    FUZZ_CHECK(!cfg.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(!cfg->Listen.empty() && !cfg->WorkRoot.empty() && !cfg->LogDir.empty());
  FUZZ_CHECK(cfg->IdleMinutes >= 1);
  FUZZ_CHECK(cfg->FullToken.size() >= 32 && cfg->ReviewToken.size() >= 32 && cfg->FullToken != cfg->ReviewToken);
  FUZZ_CHECK(!cfg->DraftmillCLI.empty());
  return 0;
}
