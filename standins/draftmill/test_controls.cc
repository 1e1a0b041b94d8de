#include "test_controls.h"

#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace standin {

namespace {

std::optional<long long> integerVar(const char* name, long long min, long long max) {
  std::optional<std::string> v = envVar(name);
  if (!v || v->empty()) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  if (end != v->c_str() + v->size() || n < min || n > max) {
    std::fprintf(stderr, "draftmill-standin: ignoring test control %s=%s (want a whole number %lld..%lld)\n", name,
                 v->c_str(), min, max);
    return std::nullopt;
  }
  return n;
}

bool flagVar(const char* name) {
  std::optional<std::string> v = envVar(name);
  if (!v || v->empty() || *v == "0") return false;
  if (*v != "1") std::fprintf(stderr, "draftmill-standin: test control %s=%s taken as 1\n", name, v->c_str());
  return true;
}

}  // namespace

testControls readTestControls() {
  testControls tc;
  tc.testTools = flagVar("DRAFTMILL_STANDIN_TEST_TOOLS");
  tc.initDelayMs = static_cast<long>(integerVar("DRAFTMILL_STANDIN_INIT_DELAY_MS", 0, 3600000).value_or(0));
  tc.initFail = flagVar("DRAFTMILL_STANDIN_INIT_FAIL");
  if (std::optional<std::string> c = envVar("DRAFTMILL_STANDIN_CATALOG"); c && !c->empty()) {
    if (*c == "empty" || *c == "missing" || *c == "null") {
      tc.catalog = *c;
    } else {
      std::fprintf(
          stderr,
          "draftmill-standin: ignoring test control DRAFTMILL_STANDIN_CATALOG=%s (want empty, missing or null)\n",
          c->c_str());
    }
  }
  tc.stringIds = flagVar("DRAFTMILL_STANDIN_STRING_IDS");
  tc.duplicate = flagVar("DRAFTMILL_STANDIN_DUPLICATE");
  tc.noise = flagVar("DRAFTMILL_STANDIN_NOISE");
  tc.exitOnCall = envVar("DRAFTMILL_STANDIN_EXIT_ON_CALL").value_or("");
  tc.noFinalLf = flagVar("DRAFTMILL_STANDIN_NO_FINAL_LF");
  tc.stderrNoise = flagVar("DRAFTMILL_STANDIN_STDERR_NOISE");
  if (auto n = integerVar("DRAFTMILL_STANDIN_EXIT_CODE", 0, 255)) tc.exitCode = static_cast<int>(*n);
  tc.sleepMs = static_cast<long>(integerVar("DRAFTMILL_STANDIN_SLEEP_MS", 0, 3600000).value_or(0));
  tc.infoBytes = integerVar("DRAFTMILL_STANDIN_INFO_BYTES", 0, 1LL << 30);
  tc.versionText = envVar("DRAFTMILL_STANDIN_VERSION_TEXT");
  return tc;
}

void writeStderrNoise(const testControls& tc, const std::string& when) {
  if (!tc.stderrNoise) return;
  for (int i = 1; i <= 3; ++i) {
    std::fprintf(stderr, "draftmill-standin: stderr noise %d of 3 (%s; test control DRAFTMILL_STANDIN_STDERR_NOISE)\n",
                 i, when.c_str());
  }
  std::fflush(stderr);
}

}  // namespace standin
