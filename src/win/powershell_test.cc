#include "win/powershell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "base/text.h"
#include "base/tool_result.h"
#include "support/env_var.h"
#include "support/eventually.h"
#include "support/powershell_standin.h"
#include "support/process_checks.h"
#include "support/results.h"
#include "support/temp_dir.h"
#include "support/test_self.h"

namespace dw {
namespace {

// ASCII text as UTF-16LE.
std::string asciiUnits(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(encodeCommandTest, preambleIs142BytesEndingInALineFeed) {
  EXPECT_EQ(kPSPreamble.size(), 142u);
  EXPECT_EQ(kPSPreamble.back(), '\n');
  EXPECT_TRUE(kPSPreamble.starts_with("$ProgressPreference='SilentlyContinue'; "));
}

TEST(encodeCommandTest, writesUTF16LEWithoutByteOrderMark) {
  struct tc {
    std::string script;
    std::string units;  // the script's part of the UTF-16LE bytes
  } cases[] = {
      {"", ""},
      {"Get-Date", asciiUnits("Get-Date")},
      {"caf\xC3\xA9 \xE2\x82\xAC", std::string("c\0a\0f\0\xE9\0 \0\xAC\x20", 12)},
      {"\xF0\x9F\x98\x80!", std::string("\x3D\xD8\x00\xDE!\0", 6)},  // U+1F600 as a surrogate pair
      {"a\xFF"
       "b",
       std::string("a\0\xFD\xFF"
                   "b\0",
                   6)},                                              // a stray byte becomes U+FFFD
      {"\xE2\x82", std::string("\xFD\xFF\xFD\xFF", 4)},              // so does each byte of a cut sequence
      {"\xED\xA0\x80", std::string("\xFD\xFF\xFD\xFF\xFD\xFF", 6)},  // an encoded surrogate is not UTF-8
  };
  for (const tc& c : cases) {
    std::string b64 = encodeCommand(c.script);
    EXPECT_EQ(b64.size() % 4, 0u) << c.script;
    EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos) << c.script;
    EXPECT_EQ(unbase64(b64), asciiUnits(kPSPreamble) + c.units) << c.script;
  }
}

TEST(encodedPSTest, buildsTheHiddenCommandLineInOrder) {
  spawnOptions o = encodedPS("exit 3");
  std::vector<std::string> want{"powershell.exe", "-NoProfile",      "-NonInteractive",      "-ExecutionPolicy",
                                "Bypass",         "-EncodedCommand", encodeCommand("exit 3")};
  EXPECT_EQ(o.argv, want);
  EXPECT_TRUE(o.hidden);
  EXPECT_EQ(o.in, input::kNull);
  EXPECT_TRUE(o.workDir.empty());
}

using test::envVar;
using test::textOf;

// The exit-code text split into its parts; nullopt when it has another form.
struct exitText {
  unsigned long code;
  double seconds;
  std::string output;
};
std::optional<exitText> parseExit(const std::string& text) {
  static const std::regex head(R"(^exit code (\d+) \((\d+\.\d)s\)\n)");
  std::smatch m;
  if (!std::regex_search(text, m, head)) return std::nullopt;
  return exitText{std::stoul(m[1]), std::stod(m[2]), text.substr(size_t(m.length(0)))};
}

class winPowerShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DW_NEED_POWERSHELL_STANDIN();
    cfg_.WorkRoot = utf8Of(root_);
  }

  test::powerShellOnPath path_;
  test::tempDir tmp_;
  std::filesystem::path root_ = tmp_.path();
  config cfg_;
};

TEST_F(winPowerShellTest, blankScriptIsRequired) {
  for (const char* s : {"", "   ", "\n\n", " \t\r\n "}) {
    auto got = winPowerShell(cfg_, context(), s, 5);
    ASSERT_FALSE(got) << quote(s);
    ASSERT_NE(got.error().paramMessage(), nullptr) << quote(s);
    EXPECT_EQ(*got.error().paramMessage(), "script is required");
  }
}

TEST_F(winPowerShellTest, scriptBeyondTheCommandLineIsRefused) {
  // The longest script whose command line Windows starts runs whole; one character more is refused, never cut.
  struct tc {
    size_t size;
    bool runs;
  } cases[] = {{12114, true}, {12115, false}, {40000, false}};
  for (const tc& c : cases) {
    std::string script = "exit 0\n#";
    script.resize(c.size, 'x');
    auto got = winPowerShell(cfg_, context(), script, 30);
    if (c.runs) {
      ASSERT_TRUE(got) << c.size << ": " << got.error().text();
      auto e = parseExit(textOf(*got));
      ASSERT_TRUE(e) << c.size << ": " << textOf(*got);
      EXPECT_EQ(e->code, 0u) << c.size;
      continue;
    }
    ASSERT_FALSE(got) << c.size;
    ASSERT_NE(got.error().paramMessage(), nullptr) << c.size;
    size_t line = 82 + (2 * (142 + c.size) + 2) / 3 * 4;
    EXPECT_EQ(*got.error().paramMessage(), "script is too long: its command line would take " + std::to_string(line) +
                                               " characters, and Windows takes at most 32766, room for a script of "
                                               "12114 characters (UTF-16 units)");
  }
}

TEST_F(winPowerShellTest, reportsExitCodeTimeAndOutput) {
  // 400 numbered lines of 100 bytes. A shell loop, because Windows caps a command line at 32767 characters.
  std::string manyOut;
  for (int i = 0; i < 400; i++) {
    char line[8];
    snprintf(line, sizeof line, "%03d", i);
    manyOut += line + std::string(96, 'x') + "\n";
  }
  ASSERT_EQ(manyOut.size(), 40000u);
  std::string many =
      "i=0; while [ $i -lt 400 ]; do printf '%03d%s\\n' $i " + std::string(96, 'x') + "; i=$((i+1)); done";
  struct tc {
    const char* name;
    std::string script;
    unsigned long code;
    std::string output;
  } cases[] = {
      {"silent success", "exit 0", 0, ""},
      {"exit status 3", "echo three\nexit 3", 3, "three\n"},
      {"beyond the BMP", "echo \xF0\x9F\x98\x80", 0, "\xF0\x9F\x98\x80\n"},
#ifdef _WIN32
      {"exit -1 as unsigned", "exit -1", 4294967295ul, ""},
#else
      {"40000 bytes", many, 0, std::string(kCutMarker) + manyOut.substr(8000)},
#endif
  };
  for (const tc& c : cases) {
    auto got = winPowerShell(cfg_, context(), c.script, 30);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    auto e = parseExit(textOf(*got));
    ASSERT_TRUE(e) << c.name << ": " << textOf(*got);
    EXPECT_EQ(e->code, c.code) << c.name;
    EXPECT_TRUE(e->output == c.output) << c.name << ": " << e->output.size() << " bytes, starting "
                                       << quote(e->output.substr(0, 80));
    EXPECT_LT(e->seconds, 30) << c.name;
    EXPECT_EQ(got->size(), c.code ? 2u : 1u) << c.name;
    EXPECT_EQ(got->value("isError", false), c.code != 0) << c.name;
  }
}

TEST_F(winPowerShellTest, runsInTheWorkRoot) {
  auto got = winPowerShell(cfg_, context(), "pwd", 30);
  ASSERT_TRUE(got) << got.error().text();
  auto e = parseExit(textOf(*got));
  ASSERT_TRUE(e) << textOf(*got);
  EXPECT_EQ(e->output, utf8Of(std::filesystem::canonical(root_)) + "\n");
}

TEST_F(winPowerShellTest, killedAtTheDeadlineReportsExitCodeOne) {
  auto got = winPowerShell(cfg_, context(), "exec sleep 10", 2.5);
  ASSERT_TRUE(got) << got.error().text();
  auto e = parseExit(textOf(*got));
  ASSERT_TRUE(e) << textOf(*got);
  EXPECT_EQ(e->code, 1u);
  EXPECT_GE(e->seconds, 2.5);
  EXPECT_LT(e->seconds, 8.0);
  EXPECT_EQ((*got)["isError"], true);
}

TEST_F(winPowerShellTest, backgroundProgramDoesNotHoldTheCallOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a shell";
#endif
  // The shell ends at once, but the background sleep keeps the output pipe open for 8 s.
  auto start = steadyClock::now();
  auto got = winPowerShell(cfg_, context(), "echo started\nsleep 8 &", 1);
  double took = std::chrono::duration<double>(steadyClock::now() - start).count();
  ASSERT_TRUE(got) << got.error().text();
  auto e = parseExit(textOf(*got));
  ASSERT_TRUE(e) << textOf(*got);
  EXPECT_EQ(e->code, 0u);
  EXPECT_EQ(e->output, "started\n");
  EXPECT_LT(took, 1 + 2.5 + 1);
}

TEST_F(winPowerShellTest, programsTheScriptStartedEndAtTheDeadline) {
  // The script starts a program that holds none of its handles, prints the program's pid, and sleeps on.
#ifdef _WIN32
  std::string script = "start \"" + dwTestSelf + "\" --dw-child sleep 20000\nsleep 20";
#else
  std::string script = "sleep 30 </dev/null >/dev/null 2>&1 & echo started $!\nsleep 20";
#endif
  auto got = winPowerShell(cfg_, context(), script, 1.5);
  ASSERT_TRUE(got) << got.error().text();
  auto e = parseExit(textOf(*got));
  ASSERT_TRUE(e) << textOf(*got);
  EXPECT_EQ(e->code, 1u);
  ASSERT_TRUE(e->output.starts_with("started ")) << e->output;
  int64_t pid = std::atoll(e->output.c_str() + 8);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::eventually([&] { return test::processEnded(pid); })) << "the program the script started runs on";
}

TEST_F(winPowerShellTest, startErrorIsReturned) {
  std::filesystem::path empty = root_ / "empty";
  std::filesystem::create_directories(empty);
  envVar nowhere("PATH", utf8Of(empty));
  runResult direct = run(encodedPS("exit 0"), context());
  ASSERT_FALSE(direct.started);

  auto got = winPowerShell(cfg_, context(), "exit 0", 5);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().paramMessage(), nullptr);
  EXPECT_EQ(got.error().text(), direct.failure);

  // The same failure once the request has ended is the timeout.
  context ended = context().withCancel();
  ended.cancel();
  auto late = winPowerShell(cfg_, ended, "exit 0", 5);
  ASSERT_TRUE(late) << late.error().text();
  EXPECT_EQ(*late, textResult("timed out after 5s\n", true));
}

}  // namespace
}  // namespace dw
