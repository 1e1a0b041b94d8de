#include "gateway/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dw {
namespace {

TEST(commandLineTest, optionForms) {
  struct tc {
    std::vector<std::string> args;
    std::string path;
    int exit;
  } cases[] = {
      {{}, "C:\\ZEM\\deskward\\config.json", -1},
      {{"-config", "a.json"}, "a.json", -1},
      {{"--config", "a.json"}, "a.json", -1},
      {{"-config=b.json"}, "b.json", -1},
      {{"--config=b.json", "rest", "-bogus"}, "b.json", -1},
      {{"stray", "-config", "x"}, "C:\\ZEM\\deskward\\config.json", -1},
      {{"--", "-config", "x"}, "C:\\ZEM\\deskward\\config.json", -1},
      {{"-h"}, "", 0},
      {{"-help"}, "", 0},
      {{"--help"}, "", 0},
      {{"-config"}, "", 2},
      {{"-nope"}, "", 2},
  };
  for (const tc& c : cases) {
    commandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.exitCode, c.exit) << ::testing::PrintToString(c.args);
    if (c.exit < 0) {
      EXPECT_EQ(cl.configPath, c.path);
    } else {
      EXPECT_NE(cl.message.find("-config string"), std::string::npos) << cl.message;
    }
  }
}

TEST(commandLineTest, versionAndCheckSwitches) {
  struct tc {
    std::vector<std::string> args;
    bool version, check;
    int exit;
    std::string path;
  } cases[] = {
      {{"-version"}, true, false, -1, "C:\\ZEM\\deskward\\config.json"},
      {{"--check", "-config", "a.json"}, false, true, -1, "a.json"},
      {{"-check=true", "-version=false"}, false, true, -1, "C:\\ZEM\\deskward\\config.json"},
      {{"-check", "a.json"}, false, true, -1, "C:\\ZEM\\deskward\\config.json"},
      {{"-check=maybe"}, false, false, 2, ""},
  };
  for (const tc& c : cases) {
    commandLine cl = parseCommandLine(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.exitCode, c.exit) << label;
    if (c.exit >= 0) {
      EXPECT_EQ(cl.message.substr(0, cl.message.find('\n')), "invalid boolean value \"maybe\" for -check") << label;
      continue;
    }
    EXPECT_EQ(cl.showVersion, c.version) << label;
    EXPECT_EQ(cl.check, c.check) << label;
    EXPECT_EQ(cl.configPath, c.path) << label;
  }
}

TEST(commandLineTest, verboseSwitch) {
  struct tc {
    std::vector<std::string> args;
    bool verbose;
    int exit;
  } cases[] = {
      {{}, false, -1},
      {{"-v"}, true, -1},
      {{"--v", "-config", "a.json"}, true, -1},
      {{"-config", "a.json", "-v=true"}, true, -1},
      {{"-v", "-v=false"}, false, -1},
      {{"stray", "-v"}, false, -1},
      {{"-v=yes"}, false, 2},
  };
  for (const tc& c : cases) {
    commandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.exitCode, c.exit) << ::testing::PrintToString(c.args);
    if (c.exit < 0) {
      EXPECT_EQ(cl.verbose, c.verbose) << ::testing::PrintToString(c.args);
    }
  }
  EXPECT_NE(parseCommandLine({"-h"}).message.find("  -v\t"), std::string::npos);
}

}  // namespace
}  // namespace dw
