/*
 * Starts real child processes to check how they are launched, fed, read, waited for, killed and
 * left to run on. A child with known behaviour is this test program again: self puts --dw-child
 * and an action word in front of the action's arguments. Tests then either take the whole outcome
 * from run, or hold the child object and drive its streams, kill and wait in a chosen order. That
 * order matters, since a full pipe stalls its writer and an output ends once its last holder has
 * closed it. Tests that change PATH or the current folder change them for this whole process and
 * put them back.
 */
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/text.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_checks.h"
#include "support/system_text.h"
#include "support/temp_dir.h"
#include "support/test_self.h"
#ifdef _WIN32
#include "platform/process_win32.h"
#include "platform/win32_text.h"
#endif

namespace dw {
namespace {

using namespace std::chrono_literals;

// self({"exit", "3"}) gives the argv {dwTestSelf, "--dw-child", "exit", "3"}. The streams and the
// working folder keep their defaults, so a test sets those it needs before it spawns.
spawnOptions self(std::vector<std::string> args) {
  spawnOptions o;
  o.argv = {dwTestSelf, "--dw-child"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// Returns at the end of the output and also at a read error, so a failed read shows as missing
// text. The end comes when the last process that holds the pipe's writing end closes it, not just
// when the child stops printing.
std::string readAllOut(child& c) {
  std::string s;
  char buf[4096];
  for (;;) {
    auto n = c.readOut(buf, sizeof buf);
    if (!n || *n == 0) return s;
    s.append(buf, *n);
  }
}

// Reading one stream to its end before the other works while the child writes little to the other;
// with two full pipes, child and reader would wait for each other.
std::string readAllErr(child& c) {
  std::string s;
  char buf[4096];
  for (;;) {
    auto n = c.readErr(buf, sizeof buf);
    if (!n || *n == 0) return s;
    s.append(buf, *n);
  }
}

// The change holds for the whole process and for later lookups, so a caller must restore the old
// value.
void setPath(const std::string& v) {
#ifdef _WIN32
  // This sets the system's copy of the variable; the C runtime's own copy, which getenv reads,
  // stays as it was.
  SetEnvironmentVariableW(L"PATH", pathOf(v).wstring().c_str());
#else
  // The 1 lets the call replace a value that is already set.
  setenv("PATH", v.c_str(), 1);
#endif
}

using test::notFoundText;

TEST(processTest, exitText) {
  EXPECT_EQ(exitText(3), "exit status 3");
  EXPECT_EQ(exitText(255), "exit status 255");
  // The status is shown as an unsigned 32-bit number, so -1 becomes 2^32 - 1.
  EXPECT_EQ(exitText(-1), "exit status 4294967295");
}

TEST(processTest, runReportsExitStatus) {
  struct tc {
    const char* code;
    int want;
    // 255 is the top of the range, as a POSIX wait status keeps eight bits of the exit code.
    const char* failure;
  } cases[] = {{"0", 0, ""}, {"3", 3, "exit status 3"}, {"255", 255, "exit status 255"}};
  for (const tc& c : cases) {
    runResult r = run(self({"exit", c.code}), context::background());
    EXPECT_TRUE(r.started) << c.code;
    EXPECT_FALSE(r.killed) << c.code;
    EXPECT_EQ(r.exitCode, c.want) << c.code;
    EXPECT_EQ(r.failure, c.failure) << c.code;
    EXPECT_EQ(r.ok(), c.want == 0) << c.code;
  }
}

TEST(processTest, missingProgramFailsWithTheSystemsText) {
  // A name without a slash goes through the PATH search, so this fails before a process is made.
  auto c = child::spawn(spawnOptions{.argv = {"dw-no-such-program"}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "exec: dw-no-such-program: " + notFoundText());

  // run has no error to return: the same text arrives in failure, and started tells a failed start
  // from a program that ran and failed.
  runResult r = run(spawnOptions{.argv = {"dw-no-such-program", "x"}}, context::background());
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.failure, "exec: dw-no-such-program: " + notFoundText());

  auto empty = child::spawn(spawnOptions{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "exec: no program given");

#ifndef _WIN32
  // A slash skips the PATH search, so this failure comes from exec in the forked child and travels
  // back through the status pipe.
  auto withFolder = child::spawn(spawnOptions{.argv = {"/no/such/folder/prog"}});
  ASSERT_FALSE(withFolder);
  EXPECT_EQ(withFolder.error().text(), "exec: /no/such/folder/prog: No such file or directory");

  // The program itself exists, so what fails is the chdir between fork and exec, and the text must
  // name the folder instead of the program.
  spawnOptions badDir = self({"exit", "0"});
  badDir.workDir = "/no/such/folder";
  auto inBadDir = child::spawn(badDir);
  ASSERT_FALSE(inBadDir);
  EXPECT_EQ(inBadDir.error().text(), "chdir /no/such/folder: No such file or directory");
#endif
}

TEST(processTest, mergedOutputKeepsTheChildsOrder) {
  spawnOptions o = self({"interleave"});
  // Both streams share one pipe, which keeps the order of the writes. With a pipe each, the reader
  // could not tell which line came first.
  o.err = output::kMerged;
  runResult r = run(o, context::background());
  std::string want;
  for (int i = 0; i < 10; i++) want += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_TRUE(r.ok());
}

TEST(processTest, separateStreams) {
  spawnOptions o = self({"stderr", "oops\n"});
  o.err = output::kPipe;
  auto c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  // The five bytes fit in the pipe, so the child can end its output while only the error stream is
  // being read.
  EXPECT_EQ(readAllErr(**c), "oops\n");
  EXPECT_EQ(readAllOut(**c), "");
  EXPECT_EQ((*c)->wait(), 0);

  // Without a pipe the stream reads as ended at once.
  o.err = output::kNull;
  o.out = output::kNull;
  c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(readAllOut(**c), "");
  EXPECT_EQ(readAllErr(**c), "");
  EXPECT_EQ((*c)->wait(), 0);
}

TEST(processTest, largeOutputArrivesWhole) {
  runResult r = run(self({"print", "1000000"}), context::background());
  ASSERT_EQ(r.out.size(), 1000000u);
  // A million bytes overflow a pipe many times, so this needs a reader that keeps up. The step of
  // 4099 leaves 17 when divided by 26, so the samples move through the whole alphabet: offset 0
  // must hold 'a', offset 4099 must hold 'r'.
  for (size_t i = 0; i < r.out.size(); i += 4099) ASSERT_EQ(r.out[i], char('a' + i % 26)) << i;
  EXPECT_TRUE(r.ok());
}

TEST(processTest, standardInputRoundTrip) {
  spawnOptions o = self({"echo-stdin"});
  o.in = input::kPipe;
  auto c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  // More than a pipe holds, written while another thread reads.
  std::string data(300000, '\0');
  // The pattern repeats after 251 bytes, which divides no power-of-two buffer size, so a lost or
  // swapped block changes the data. It also holds NUL and line-break bytes, which must pass
  // unchanged.
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 % 251);
  // One thread could not do both: with its output full, the child stops reading, and the write
  // would then never finish. Closing the input afterwards is what lets the child, and so the read
  // loop below, come to an end.
  std::thread writer([&] {
    EXPECT_TRUE((*c)->writeIn(data));
    (*c)->closeIn();
  });
  std::string got = readAllOut(**c);
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ((*c)->wait(), 0);
  // The input was closed by the writer thread, so a later write must report failure.
  EXPECT_FALSE((*c)->writeIn("late"));
}

TEST(processTest, writeToAnEndedChildFails) {
  spawnOptions o = self({"exit", "0"});
  o.in = input::kPipe;
  auto c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  // Waiting first makes sure that the child's end of the pipe is closed before the write begins.
  EXPECT_EQ((*c)->wait(), 0);
  // The reader is gone: the write fails instead of ending this process by a signal.
  EXPECT_FALSE((*c)->writeIn(std::string(100000, 'x')));
}

TEST(processTest, killEndsTheChildAndItsOutput) {
  auto c = child::spawn(self({"sleep", "20000"}));
  ASSERT_TRUE(c) << c.error().text();
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buf[64];
    // This read blocks, as the child prints nothing; the kill closes the child's end of the pipe,
    // and the read then returns 0 and not an error.
    auto n = (*c)->readOut(buf, sizeof buf);
    EXPECT_TRUE(n && *n == 0);
    ended = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended);
  // A deadline of now makes waitUntil a plain check: no status yet means that the child still
  // runs.
  EXPECT_FALSE((*c)->waitUntil(steadyClock::now()));
  (*c)->kill();
  reader.join();
  // A child ended through kill() reports 1, not the 128 + 9 = 137 that the same signal from
  // elsewhere would give.
  EXPECT_EQ((*c)->wait(), 1);
  (*c)->kill();
  // The second kill finds the child already reaped and sends nothing, and the status stays the one
  // first stored.
  EXPECT_EQ((*c)->waitUntil(steadyClock::now()), 1);
}

TEST(processTest, killSoonAfterTheStartEndsTheOutput) {
  // A child killed while it still sets itself up must not leave anything behind that holds its pipes.
  for (int delay : {0, 20, 50, 100, 150, 300}) {
    spawnOptions o = self({"sleep", "20000"});
    o.in = input::kPipe;
    auto c = child::spawn(o);
    ASSERT_TRUE(c) << c.error().text();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    (*c)->kill();
    char buf[16];
    // The deadline turns a leftover holder of the pipe into a failed check instead of a test that
    // hangs.
    auto n = (*c)->readOutUntil(buf, sizeof buf, steadyClock::now() + 5s);
    ASSERT_TRUE(n) << delay;
    // 0 means that the output ended; an empty optional would mean that five seconds passed with
    // the pipe still open.
    EXPECT_EQ(*n, std::optional<size_t>(0)) << delay;
    EXPECT_EQ((*c)->wait(), 1) << delay;
  }
}

TEST(processTest, closeAndKillDoNotWaitForABlockedWrite) {
  spawnOptions o = self({"sleep", "20000"});
  o.in = input::kPipe;
  auto c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // The child never reads, so this blocks once the pipe is full.
    EXPECT_FALSE((*c)->writeIn(std::string(4 << 20, 'x')));
    written = true;
  });
  std::this_thread::sleep_for(100ms);
  // 4 MiB is far more than the pipe takes, so the writer must still be inside writeIn here.
  EXPECT_FALSE(written);
  (*c)->closeIn();
  (*c)->kill();
  // The join returns because the write gives up: closeIn and kill were both called while it was
  // blocked, and neither may wait for it.
  writer.join();
  EXPECT_EQ((*c)->wait(), 1);
  EXPECT_FALSE((*c)->writeIn("x"));
}

TEST(processTest, pipesHold64KiBLikeLinuxPipes) {
  // A child busy elsewhere neither blocks our write of 64 KiB to its input nor its own write of 64 KiB of
  // output, as on Linux; smaller pipes make a chatty child stall far sooner.
  spawnOptions o = self({"sleep", "20000"});
  o.in = input::kPipe;
  auto sleeper = child::spawn(o);
  ASSERT_TRUE(sleeper) << sleeper.error().text();
  // 64 << 10 is 65536 bytes. The write runs on a thread of its own, so that the test can stop
  // waiting for it after ten seconds.
  auto write = std::async(std::launch::async, [&] { return bool((*sleeper)->writeIn(std::string(64 << 10, 'x'))); });
  // The result is kept and checked after the kill: a write that is still stuck then fails, and
  // write.get() below can return.
  bool returned = write.wait_for(10s) == std::future_status::ready;
  (*sleeper)->kill();
  EXPECT_TRUE(returned) << "the write waited for the child to read";
  EXPECT_TRUE(write.get());

  auto printer = child::spawn(self({"print", std::to_string(64 << 10)}));
  ASSERT_TRUE(printer) << printer.error().text();
  // Nothing has read the output yet, so the child can end in time only if all 65536 bytes fit in
  // the pipe.
  std::optional<int> status = (*printer)->waitUntil(steadyClock::now() + 10s);
  EXPECT_EQ(status, std::optional<int>(0)) << "the child waited for its output to be read";
  // What the child wrote stays in the pipe after its end and can still be read whole.
  EXPECT_EQ(readAllOut(**printer).size(), size_t(64 << 10));
}

#ifdef _WIN32
TEST(processTest, startIsTriedOnceMoreOnlyAfterAnInternalError) {
  // Each start but the injected failures succeeds, so the outcome shows how often the start was tried.
  struct tc {
    // With one internal error the second try starts the child; with two both tries fail; with one
    // access error there must be no second try, though it would have succeeded.
    int failures;
    DWORD code;
    bool starts;
  } cases[] = {
      {1, ERROR_INTERNAL_ERROR, true},
      {2, ERROR_INTERNAL_ERROR, false},
      {1, ERROR_ACCESS_DENIED, false},
  };
  for (const tc& c : cases) {
    std::string label = std::to_string(c.failures) + " x " + std::to_string(c.code);
    failNextProcessStarts(c.failures, c.code);
    auto got = child::spawn(self({"exit", "7"}));
    // Clears injected failures that were not used up, before an assertion can leave the test and
    // pass them on to later starts.
    failNextProcessStarts(0, 0);
    if (c.starts) {
      ASSERT_TRUE(got) << label << ": " << got.error().text();
      EXPECT_EQ((*got)->wait(), 7) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().text(), "exec: " + dwTestSelf + ": " + test::systemText(c.code)) << label;
    }
  }
  // A detached start must make the same second try.
  failNextProcessStarts(1, ERROR_INTERNAL_ERROR);
  auto detached = startDetached({dwTestSelf, "--dw-child", "exit", "0"}, {});
  failNextProcessStarts(0, 0);
  EXPECT_TRUE(detached) << detached.error().text();
}
#endif

TEST(processTest, relativeProgramPathIsFromTheGatewaysFolder) {
  test::tempDir dir;
  auto oldCwd = std::filesystem::current_path();
  auto exe = pathOf(dwTestSelf);
  std::filesystem::current_path(exe.parent_path());
  // The path has the form ./name and the child's working folder is a different one, so the start
  // works only if the path is made absolute before the child changes folder.
  spawnOptions o{.argv = {utf8Of(std::filesystem::path(".") / exe.filename()), "--dw-child", "pwd"}};
  o.workDir = dir.path();
  runResult r = run(o, context::background());
  // Restored before the assertion, which leaves the test when it fails.
  std::filesystem::current_path(oldCwd);
  ASSERT_TRUE(r.ok()) << r.failure;
  // Compares the folders themselves, as one folder can have several spellings, for example through
  // a symbolic link.
  EXPECT_TRUE(std::filesystem::equivalent(pathOf(trimSpace(r.out)), dir.path())) << r.out;
}

TEST(processTest, waitUntilGivesUpWhileTheChildRuns) {
  auto c = child::spawn(self({"sleep", "300"}));
  ASSERT_TRUE(c) << c.error().text();
  // Giving up must leave the child unharmed, which the normal status 0 on the next line shows.
  EXPECT_EQ((*c)->waitUntil(steadyClock::now() + 50ms), std::nullopt);
  EXPECT_EQ((*c)->waitUntil(steadyClock::now() + 10s), 0);
  // A child that ended by itself is not killed afterwards.
  (*c)->kill();
  // The child was reaped with status 0 before the kill, so the status must not turn into 1.
  EXPECT_EQ((*c)->wait(), 0);
}

TEST(processTest, runKillsAtTheDeadline) {
  auto start = steadyClock::now();
  runResult r = run(self({"sleep", "20000"}), context::background().withTimeout(300ms));
  auto took = steadyClock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.failure, "exit status 1");
  // The bound leaves room for a slow machine and is still far below the 20 seconds that the child
  // would sleep.
  EXPECT_LT(took, 1800ms);
}

TEST(processTest, runKillsWhenTheContextIsCancelled) {
  context ctx = context::background().withCancel();
  // The thread uses ctx by reference, so it is joined before ctx goes out of scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.cancel();
  });
  runResult r = run(self({"sleep", "20000"}), ctx);
  canceller.join();
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, 1);
}

TEST(processTest, runStopsWaitingForAGrandchildsOutput) {
  auto start = steadyClock::now();
  runResult r = run(self({"grandchild", "4000"}), context::background().withTimeout(20s));
  auto took = steadyClock::now() - start;
  EXPECT_EQ(r.out, "started\n");
  EXPECT_TRUE(r.ok()) << r.failure;
  EXPECT_FALSE(r.killed);
  // The two bounds show that run neither drops the output as soon as the child ends nor waits out
  // the 4000 ms: it gives up after about two seconds.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
}

// The pid that a "tree" child wrote, once it is there.
int64_t sleeperPid(const std::filesystem::path& pidFile) {
  // The file may exist before its text is written; atoll then gives 0 and the check is repeated.
  // The result stays 0 if no pid ever appears, so callers test for that.
  int64_t pid = 0;
  test::eventually([&] {
    std::error_code ec;
    if (!std::filesystem::exists(pidFile, ec)) return false;
    pid = std::atoll(test::readFile(pidFile).c_str());
    return pid > 0;
  });
  return pid;
}

TEST(processTest, killEndsWhatTheChildStarted) {
  enum class how { kDeadline, kCancel, kDestroy, kEndedByItself };
  struct tc {
    const char* name;
    how end;
  } cases[] = {
      {"deadline", how::kDeadline},
      {"cancel", how::kCancel},
      {"destroyed while it runs", how::kDestroy},
#ifdef _WIN32
      // The job closes with the child object; a POSIX group outlives a child that ended by itself.
      {"destroyed after it ended", how::kEndedByItself},
#endif
  };
  for (const tc& c : cases) {
    test::tempDir dir;
    std::filesystem::path pidFile = dir.path() / "sleeper.pid";
    std::string file = utf8Of(pidFile);
    if (c.end == how::kDeadline) {
      // The deadline must leave the child time to start its own child and write the pid file, or
      // there would be nothing to check.
      runResult r = run(self({"tree", file, "20000"}), context::background().withTimeout(1500ms));
      EXPECT_TRUE(r.killed) << c.name;
    } else if (c.end == how::kCancel) {
      context ctx = context::background().withCancel();
      std::thread canceller([&] {
        // Cancelling waits for the pid file, so the grandchild surely exists when the kill comes.
        sleeperPid(pidFile);
        ctx.cancel();
      });
      runResult r = run(self({"tree", file, "20000"}), ctx);
      canceller.join();
      EXPECT_TRUE(r.killed) << c.name;
    } else {
      auto ch = child::spawn(self({"tree", file, c.end == how::kDestroy ? "20000" : "0"}));
      ASSERT_TRUE(ch) << ch.error().text();
      sleeperPid(pidFile);
      if (c.end == how::kEndedByItself) {
        EXPECT_EQ((*ch)->wait(), 0) << c.name;
      }
      // Destroying the object is the step under test: it kills a child that still runs, together
      // with its group.
      ch->reset();
    }
    int64_t pid = sleeperPid(pidFile);
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_TRUE(test::eventually([&] { return test::processEnded(pid); })) << c.name << ": the grandchild runs on";
  }
}

#ifdef _WIN32
TEST(processTest, childrenEndWhenTheGatewayEnds) {
  // The gateway may end by a crash, a closed window or Ctrl+C; the system then closes its job handles.
  test::tempDir dir;
  std::filesystem::path pidFile = dir.path() / "sleeper.pid";
  runResult r = run(self({"orphan-tree", utf8Of(pidFile)}), context::background().withTimeout(20s));
  ASSERT_TRUE(r.ok()) << r.failure;
  // The pid comes from the output of the process that plays the gateway and has ended by now; the
  // sleeper's pid comes from the file.
  int64_t childPid = std::atoll(r.out.c_str());
  int64_t sleeper = sleeperPid(pidFile);
  ASSERT_GT(childPid, 0) << r.out;
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(test::eventually([&] { return test::processEnded(childPid); })) << "the child runs on";
  EXPECT_TRUE(test::eventually([&] { return test::processEnded(sleeper); })) << "the grandchild runs on";
}
#endif

TEST(processTest, detachedProgramHasAConsoleOfItsOwn) {
  test::tempDir dir;
  std::filesystem::path out = dir.path() / "console.txt";
  auto pid = startDetached({dwTestSelf, "--dw-child", "console", utf8Of(out)}, dir.path());
  ASSERT_TRUE(pid) << pid.error().text();
  std::string got;
  test::eventually([&] {
    std::error_code ec;
    // The order matters: file_size fills ec before it is read. For a missing file it returns the
    // largest value, not 0, so ec has to be checked as well.
    if (std::filesystem::file_size(out, ec) == 0 || ec) return false;
    got = test::readFile(out);
    return true;
  });
  EXPECT_EQ(got, "own");
}

TEST(processTest, argumentsArriveIntact) {
  // The literal with the UTF-8 letters is split in two because a hex escape takes all hex digits
  // that follow: the d and e of "de" would become part of the escape.
  std::vector<std::string> args = {
      "plain",
      "with blank",
      "",
      "quote\"inside",
      "\"",
      "back\\slash",
      "trail\\",
      "trail blank\\",
      "\\\"",
      "two\\\\\"quotes",
      "tab\there",
      "  lead",
      "C:\\Program Files\\x\\",
      "\xC3\xBCnic\xC3\xB8"
      "de \xE2\x9C\x93",
      "%PATH%",
      "*?",
      "a&b|c<d>e^f",
  };
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  runResult r = run(self(argv), context::background());
  std::string want;
  // One line per argument also shows a lost or split one: the empty argument must appear as an
  // empty line.
  for (const std::string& a : args) want += a + "\n";
  EXPECT_EQ(r.out, want);
}

#ifdef _WIN32
TEST(processTest, batchFileGetsEachArgumentAsGiven) {
  // cmd.exe reads a batch file's command line first; what it would take for syntax must reach the program behind
  // as plain text, or not start at all. The program itself takes every one of them.
  test::tempDir dir;
  std::filesystem::path wrapper = dir.path() / "wrap.cmd";
  // The @ keeps cmd.exe from printing the command itself into the output that is compared below.
  test::writeFile(wrapper, "@\"" + dwTestSelf + "\" --dw-child args %*\r\n");
  struct tc {
    const char* arg;
    bool batchTakes;
  } cases[] = {
      {"x&ver&y.dxf", true},     {"a|b>c<d.dxf", true}, {"a^b (1).dxf", true}, {"a;b,c=d.dxf", true},
      {"two  blanks.dxf", true}, {"!x!.dxf", true},     {"trail\\", true},     {"", true},
      {"%USERNAME%.dxf", false}, {"50%.dxf", false},    {"q\"x", false},       {"line\nbreak", false},
  };
  for (const tc& c : cases) {
    // The direct start shows that the argument itself can be passed, so a difference below is due
    // to the batch file.
    runResult direct = run(self({"args", c.arg}), context::background());
    EXPECT_EQ(direct.out, std::string(c.arg) + "\n") << c.arg;
    runResult batch = run(spawnOptions{.argv = {utf8Of(wrapper), c.arg}}, context::background());
    if (c.batchTakes) {
      EXPECT_EQ(batch.out, std::string(c.arg) + "\n") << c.arg;
      EXPECT_TRUE(batch.ok()) << c.arg << ": " << batch.failure;
    } else {
      EXPECT_FALSE(batch.started) << c.arg << ": " << batch.out;
      EXPECT_EQ(batch.failure, "exec: " + utf8Of(wrapper) + ": a batch file cannot be given " + quote(c.arg) +
                                   ": cmd.exe would read its quote, percent sign or line break as syntax");
    }
  }
}

TEST(processTest, commandLineOverTheWindowsLimitIsRefused) {
  // Under Wine a longer line is cut short and the child runs what is left.
  size_t quotes = dwTestSelf.find(' ') == std::string::npos ? 0 : 2;
  // The limit counts UTF-16 units, so the path is widened first. A path of 40 units without a
  // blank gives 40 + 0 + 17 = 57, which leaves 32709 letters for the argument.
  size_t fixed = widen(dwTestSelf).size() + quotes + std::string(" --dw-child args ").size();
  std::string fits(32766 - fixed, 'a');
  runResult ok = run(self({"args", fits}), context::background());
  EXPECT_EQ(ok.out, fits + "\n");
  // One letter more makes 32767, the shortest line that must be refused.
  std::string over = fits + "b";
  auto c = child::spawn(self({"args", over}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(),
            "exec: " + dwTestSelf + ": the command line is 32767 characters long, over the 32766 that Windows takes");
}
#endif

TEST(processTest, workDirIsHonoured) {
  test::tempDir dir;
  std::filesystem::create_directories(dir.path() / "sub folder");
  spawnOptions o = self({"pwd"});
  // The blank in the name checks that the folder is passed as one piece.
  o.workDir = dir.path() / "sub folder";
  runResult r = run(o, context::background());
  ASSERT_TRUE(r.ok()) << r.failure;
  std::string got(trimSpace(r.out));
  EXPECT_TRUE(std::filesystem::equivalent(pathOf(got), o.workDir)) << got;
}

TEST(processTest, programLookupUsesThePathOnly) {
  test::tempDir dir;
#ifdef _WIN32
  const char* file = "dw-probe-tool.exe";
  const char sep = ';';
#else
  const char* file = "dw-probe-tool";
  const char sep = ':';
#endif
  std::filesystem::copy_file(pathOf(dwTestSelf), dir.path() / file);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto oldCwd = std::filesystem::current_path();
  // The tool now lies in the current folder, so a lookup that searched there would find it and the
  // first spawn would wrongly succeed.
  std::filesystem::current_path(dir.path());
  spawnOptions o{.argv = {"dw-probe-tool", "--dw-child", "exit", "7"}};

  // The current folder is never searched, also when PATH names it.
  setPath(std::string(1, sep) + "." + sep + oldPath);
  auto c = child::spawn(o);
  // A failed expectation lets the test go on, so PATH and the current folder are still restored.
  EXPECT_FALSE(c);
  if (!c) {
    EXPECT_EQ(c.error().text(), "exec: dw-probe-tool: " + notFoundText());
  }

  setPath(utf8Of(dir.path()) + sep + oldPath);
  // Leaving the folder before the second start makes PATH the one way to the tool; status 7 then
  // shows that the copy ran.
  std::filesystem::current_path(oldCwd);
  runResult r = run(o, context::background());
  EXPECT_EQ(r.exitCode, 7) << r.failure;
  setPath(oldPath);
}

TEST(processTest, childInheritsNoOtherPipe) {
  spawnOptions ao = self({"echo-stdin"});
  ao.in = input::kPipe;
  auto a = child::spawn(ao);
  ASSERT_TRUE(a) << a.error().text();
  spawnOptions bo = self({"sleep", "20000"});
  bo.in = input::kPipe;
  bo.err = output::kPipe;
  // b starts while the gateway holds the writing end of a's input, which is the moment when a copy
  // could slip into b.
  auto b = child::spawn(bo);
  ASSERT_TRUE(b) << b.error().text();
  // If b held a copy of the gateway's end of a's input, a would never see its input end and never finish.
  ASSERT_TRUE((*a)->writeIn("x"));
  (*a)->closeIn();
  char buf[16];
  auto n = (*a)->readOutUntil(buf, sizeof buf, steadyClock::now() + 3s);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, std::optional<size_t>(1));
  // The first read took the one byte; this one must see the end, as a ends once its input does.
  n = (*a)->readOutUntil(buf, sizeof buf, steadyClock::now() + 3s);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, std::optional<size_t>(0));
  EXPECT_EQ((*a)->waitUntil(steadyClock::now() + 3s), 0);
  // b still runs, so a's input did not end merely because b had gone.
  EXPECT_EQ((*b)->waitUntil(steadyClock::now()), std::nullopt);
  (*b)->kill();
  EXPECT_EQ((*b)->wait(), 1);
}

#ifndef _WIN32
TEST(processTest, noDescriptorLeaks) {
  int before = test::openDescriptors();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 10; i++) {
    spawnOptions o = self({"exit", "0"});
    o.in = input::kPipe;
    o.err = output::kPipe;
    auto c = child::spawn(o);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ((*c)->wait(), 0);
    EXPECT_TRUE(run(self({"exit", "0"}), context::background()).ok());
    // The two failing starts stop at different points: this one in the PATH search, the next one
    // at exec, when pipes and a forked child already exist.
    EXPECT_FALSE(child::spawn(spawnOptions{.argv = {"dw-no-such-program"}}));
    EXPECT_FALSE(child::spawn(spawnOptions{.argv = {"/no/such/prog"}}));
  }
  EXPECT_EQ(test::openDescriptors(), before);
}

TEST(processTest, signalOfAnotherReportsItsNumber) {
  auto c = child::spawn(self({"sleep", "20000"}));
  ASSERT_TRUE(c) << c.error().text();
  ::kill(static_cast<pid_t>((*c)->pid()), SIGTERM);
  // The signal did not come from kill(), so the status is 128 + 15 = 143 and not 1.
  EXPECT_EQ((*c)->wait(), 128 + SIGTERM);
}

TEST(processTest, destroyingARunningChildReapsIt) {
  auto c = child::spawn(self({"sleep", "20000"}));
  ASSERT_TRUE(c) << c.error().text();
  pid_t pid = static_cast<pid_t>((*c)->pid());
  c->reset();
  errno = 0;
  // waitpid fails with ECHILD because the destructor has already reaped the child; a zombie left
  // behind would return its pid here.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
#endif

TEST(processTest, startDetachedDoesNotWait) {
  test::tempDir dir;
  auto start = steadyClock::now();
  // A start under Wine alone may take over a second on a busy machine, so the child sleeps long enough that
  // waiting for it could never pass for a slow start.
  auto pid = startDetached({dwTestSelf, "--dw-child", "sleep", "6000"}, dir.path());
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_GT(*pid, 0);
  EXPECT_LT(steadyClock::now() - start, 4000ms);

  // A detached start still reports a program that cannot be found, though nobody waits for one
  // that runs.
  auto missing = startDetached({"dw-no-such-program"}, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "exec: dw-no-such-program: " + notFoundText());
}

TEST(processTest, errFileIsAppendedTo) {
  test::tempDir dir;
  std::filesystem::path log = dir.path() / "child.stderr.log";
  test::writeFile(log, "first\n");
  spawnOptions o = self({"stderr", "second\n"});
  o.err = output::kFile;
  o.errFile = log;
  for (int i = 0; i < 2; i++) {
    auto c = child::spawn(o);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_TRUE((*c)->errFileOpen());
    // Waiting for each child before the next start keeps the lines in order and complete when the
    // file is read.
    EXPECT_EQ((*c)->wait(), 0);
  }
  EXPECT_EQ(test::readFile(log), "first\nsecond\nsecond\n");

  // A log that cannot be opened leaves the child running without one.
  o.errFile = dir.path() / "no such folder" / "x.log";
  auto c = child::spawn(o);
  ASSERT_TRUE(c) << c.error().text();
  // The error stream goes to the null device instead, and errFileOpen is how a caller learns of
  // it.
  EXPECT_FALSE((*c)->errFileOpen());
  EXPECT_EQ((*c)->wait(), 0);
}

}  // namespace
}  // namespace dw
