#include "cad/cad_version.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/text.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

using namespace std::chrono_literals;
using test::envVar;

class versionProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { DW_NEED_STANDIN(); }
  test::tempDir root;
};

TEST_F(versionProbeTest, versionTextIsTrimmedStandardOutput) {
  struct tc {
    const char* printed;  // nullptr: the stand-in's own text
    const char* want;
  } cases[] = {
      {nullptr, "Draftmill 0.20.1 (stand-in)"},
      {"Draftmill 1.2\r\n", "Draftmill 1.2"},
      {" \t Draftmill 1.2\nbuild 77\nchannel beta\n\n", "Draftmill 1.2\nbuild 77\nchannel beta"},
  };
  // Standard error is not part of the version.
  envVar noisy("DRAFTMILL_STANDIN_STDERR_NOISE", "1");
  for (const tc& c : cases) {
    std::optional<envVar> text;
    if (c.printed) text.emplace("DRAFTMILL_STANDIN_VERSION_TEXT", c.printed);
    versionProbe probe(test::standinCad());
    EXPECT_EQ(probe.draftmillVersion(context::background()), c.want) << (c.printed ? c.printed : "default");
  }
}

TEST_F(versionProbeTest, failuresAreUnknownWithTheirCause) {
  auto missing = root.path() / "no-such-draftmill";
  {
    versionProbe probe(utf8Of(missing));
    std::string got = probe.draftmillVersion(context::background());
#ifdef _WIN32
    EXPECT_EQ(got.rfind("unknown: exec: " + utf8Of(missing) + ": ", 0), 0u) << got;
#else
    EXPECT_EQ(got, "unknown: exec: " + utf8Of(missing) + ": No such file or directory");
#endif
  }
  {
    envVar code("DRAFTMILL_STANDIN_EXIT_CODE", "7");
    versionProbe probe(test::standinCad());
    EXPECT_EQ(probe.draftmillVersion(context::background()), "unknown: exit status 7");
  }
}

// Once had, success or failure, the text stays: the tool is not asked again.
TEST_F(versionProbeTest, firstOutcomeStands) {
  versionProbe ok(test::standinCad());
  EXPECT_EQ(ok.draftmillVersion(context::background()), "Draftmill 0.20.1 (stand-in)");
  versionProbe failed(test::standinCad());
  {
    envVar code("DRAFTMILL_STANDIN_EXIT_CODE", "3");
    EXPECT_EQ(failed.draftmillVersion(context::background()), "unknown: exit status 3");
  }
  envVar text("DRAFTMILL_STANDIN_VERSION_TEXT", "Draftmill 2.0");
  EXPECT_EQ(ok.draftmillVersion(context::background()), "Draftmill 0.20.1 (stand-in)");
  EXPECT_EQ(failed.draftmillVersion(context::background()), "unknown: exit status 3");
}

TEST_F(versionProbeTest, callersThatComeMeanwhileWaitAndGetTheSameText) {
  versionProbe probe(test::standinCad());
  std::vector<std::string> got(4);
  {
    envVar slow("DRAFTMILL_STANDIN_SLEEP_MS", "300");
    envVar text("DRAFTMILL_STANDIN_VERSION_TEXT", "Draftmill slow");
    std::vector<std::jthread> callers;
    for (size_t i = 0; i < got.size(); i++) {
      callers.emplace_back([&, i] { got[i] = probe.draftmillVersion(context::background()); });
      if (i == 0) std::this_thread::sleep_for(50ms);
    }
  }
  for (const std::string& g : got) EXPECT_EQ(g, "working...\nDraftmill slow");
}

// A probe that only its caller's going away cut short is not kept; the next caller asks again.
TEST_F(versionProbeTest, probeEndedByItsCallerRunsAgain) {
  versionProbe probe(test::standinCad());
  {
    envVar slow("DRAFTMILL_STANDIN_SLEEP_MS", "5000");
    context caller = context::background().withCancel();
    std::jthread hangUp([caller] {
      std::this_thread::sleep_for(200ms);
      caller.cancel();
    });
    auto begin = steadyClock::now();
    EXPECT_EQ(probe.draftmillVersion(caller), "unknown: context canceled");
    EXPECT_LT(steadyClock::now() - begin, 4s);
    EXPECT_EQ(probe.draftmillVersion(context::background().withTimeout(200ms)), "unknown: context deadline exceeded");
  }
  EXPECT_EQ(probe.draftmillVersion(context::background()), "Draftmill 0.20.1 (stand-in)");
  envVar text("DRAFTMILL_STANDIN_VERSION_TEXT", "Draftmill 2.0");
  EXPECT_EQ(probe.draftmillVersion(context::background()), "Draftmill 0.20.1 (stand-in)");
}

}  // namespace
}  // namespace dw
