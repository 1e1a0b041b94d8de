// The built gateway, started as a process and spoken to over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/text.h"
#include "base/version.h"
#include "gateway/startup.h"
#include "support/cad_fixture.h"
#include "support/events.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/gateway_process.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

// Checks the gateway program from outside, through its HTTP answers, output streams, exit status
// and event log. Tests of a serving gateway hold a gatewayProcess and compare replies with what
// the run left in its folder. Runs that should end by themselves go through two helpers:
// runGatewayWith captures standard error in a file, runForOutput captures standard output, and
// both return a runOutcome. Each test puts its configuration and logs below its own tempDir, so no
// state passes from one test to the next. Log checks come after the requests they describe,
// because events are read from disk at that moment.
TEST(gatewayProcessTest, servesAndLogs) {
  // Declared before g, so it is destroyed after g: the folder outlives the gateway that writes
  // into it.
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  // The health answer must not depend on the method, so even PUT gets the same report.
  for (const char* method : {"GET", "POST", "PUT"}) {
    auto h = httpCall(g->port, method, "/healthz");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200) << method;
    json report = json::parse(h->body);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["version"], kVersion);
    EXPECT_EQ(report["sessions"], 0);
    EXPECT_EQ(report["log_lines_lost"], 0);
    EXPECT_EQ(h->body.back(), '\n');
  }
  // Once listening, one line on standard error says where, and names the tokens without showing them; the next
  // says whether sign-in is on.
  std::string err = readFile(tmp.path() / "gateway.stderr");
  std::erase(err, '\r');
  size_t nl = err.find('\n');
  // The first 20 characters of a line are its date and time, which vary. The size check also keeps
  // substr from throwing on a short text.
  ASSERT_GT(err.size(), 20u);
  ASSERT_NE(nl, std::string::npos);
  // The length nl + 1 - 20 keeps the newline in the comparison: with nl at 100, it takes the 81
  // characters from index 20 to 100.
  EXPECT_EQ(err.substr(20, nl + 1 - 20),
            "deskward " + std::string(kVersion) + " listening on 127.0.0.1:" + std::to_string(g->port) +
                ": /mcp (scope full, full_token), /mcp-review (scope review, review_token)\n");
  ASSERT_GT(err.size(), nl + 1 + 20);
  // No length is given here, so the sign-in line must also be the last thing written so far.
  EXPECT_EQ(err.substr(nl + 1 + 20), "OAuth sign-in on, issuer http://127.0.0.1:" + std::to_string(g->port) + "\n");
  EXPECT_EQ(err.find(g->fullToken), std::string::npos);
  EXPECT_EQ(err.find(g->reviewToken), std::string::npos);

  auto nf = httpCall(g->port, "GET", "/nothing");
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "404 page not found\n");
  // A folder path without its final slash is redirected, not answered with 404.
  auto dl = httpCall(g->port, "GET", "/dl");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->status, 301);
  EXPECT_EQ(dl->header("Location"), "/dl/");
  // Dot segments are resolved first: "/x/.." cancels out and leaves "/healthz". The client is sent
  // there by a redirect instead of getting the health report directly.
  auto unclean = httpCall(g->port, "GET", "/x/../healthz");
  ASSERT_TRUE(unclean);
  EXPECT_EQ(unclean->status, 301);
  EXPECT_EQ(unclean->header("Location"), "/healthz");

  json init = g->rpc(true, "initialize", {{"protocolVersion", "2024-11-05"}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  json list = g->rpc(true, "tools/list");
  EXPECT_EQ(list["result"]["tools"].size(), 6u);
  json call = g->call(true, "jobs_list", json::object());
  // With no jobs the list is null, not [], and the text is indented by two spaces. Clients see
  // this exact form, so a change of JSON writer shows up here.
  EXPECT_EQ(call["content"][0]["text"], "{\n  \"count\": 0,\n  \"jobs\": null\n}");

  // A valid token on the other endpoint is refused like an unknown one. The event logged for it
  // carries the scope of the endpoint, "full", not that of the token.
  auto wrong = httpCall(g->port, "POST", "/mcp", {{"Authorization", "Bearer " + g->reviewToken}}, "{}");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->body, "unauthorized\n");

  std::vector<json> ev = g->events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0]["event"], "start");
  EXPECT_EQ(ev[0]["listen"], "127.0.0.1:" + std::to_string(g->port));
  EXPECT_EQ(ev[0]["pid"], g->proc->pid());
  // The tool call directly follows "start", so the health, redirect, initialize and tools/list
  // requests before it must leave no events.
  EXPECT_EQ(ev[1]["event"], "tool");
  EXPECT_EQ(ev[1]["tool"], "jobs_list");
  EXPECT_EQ(ev[1]["scope"], "review");
  EXPECT_EQ(ev.back()["event"], "unauthorized");
  EXPECT_EQ(ev.back()["scope"], "full");
  EXPECT_TRUE(ev.back()["remote"].get<std::string>().starts_with("127.0.0.1:"));
}

// Covers both reasons to turn a large request away, a missing token and an excessive size, and the
// exact edge of the size limit.
TEST(gatewayProcessTest, refusesAHugeBodyWithoutTheToken) {
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  httpConn c(g->port);
  // Declares 17 << 20 = 17825792 bytes but sends none of them. A gateway that read the body before
  // checking the token would wait here instead of answering 401.
  c.send("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(17 << 20) + "\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  // The declared body never arrives, so the connection cannot carry another request and has to be
  // closed.
  EXPECT_TRUE(c.closedWithin(std::chrono::seconds(5)));
  std::vector<json> ev = g->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["event"], "unauthorized");

  // With the token, one byte over 16 MiB is refused and exactly 16 MiB is read.
  httpConn overConn(g->port);
  // Only one byte of the declared 16777217 follows the headers, so the 413 must come from the
  // declared length.
  overConn.send("POST /mcp-review HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + g->reviewToken +
                "\r\nContent-Length: " + std::to_string((16 << 20) + 1) + "\r\n\r\n{");
  auto over = overConn.read();
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, "request too large\n");
  // Spaces after "[]" are valid JSON whitespace, so the body fills all 16777216 bytes and still
  // parses as an empty array. The 202 shows that the limit itself is allowed.
  std::string body(16 << 20, ' ');
  body.replace(0, 2, "[]");
  auto exact = httpCall(g->port, "POST", "/mcp-review", {{"Authorization", "Bearer " + g->reviewToken}}, body);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 202);
}

// How one finished run ended. The text in err is standard error when it comes from runGatewayWith,
// but standard output when it comes from runForOutput. Negative status values are set by the
// helpers and stand for runs without an exit status of their own.
struct runOutcome {
  int status;
  std::string err;
};

// Runs the gateway until it exits, for 20 seconds at most. Status -1 means it could not be
// started, with the reason in err; -2 means it was still running at the deadline and was killed.
runOutcome runGatewayWith(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  spawnOptions opts;
  opts.argv = {DW_GATEWAY_EXE};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.out = output::kNull;
  opts.err = output::kFile;
  // Counts across all calls, so several runs in one folder write to stderr-1.txt, stderr-2.txt and
  // so on, without overwriting each other.
  static int runs = 0;
  opts.errFile = dir / ("stderr-" + std::to_string(++runs) + ".txt");
  auto c = child::spawn(opts);
  if (!c) return {-1, c.error().text()};
  auto st = (*c)->waitUntil(steadyClock::now() + std::chrono::seconds(20));
  if (!st) (*c)->kill();
  std::string err = readFile(opts.errFile);
  return {st.value_or(-2), err};
}

TEST(gatewayProcessTest, endsWithTheRightStatus) {
  tempDir tmp;
  // Every line on standard error ends in "\n" alone, on Windows too.
  runOutcome help = runGatewayWith({"-h"}, tmp.path());
  EXPECT_EQ(help.status, 0);
  // The expected text comes from the same parser, called inside the test, so the wording of the
  // help can change without touching this line.
  EXPECT_EQ(help.err, parseCommandLine({"-h"}).message);
  runOutcome bad = runGatewayWith({"-bogus"}, tmp.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("-config"), std::string::npos);
  EXPECT_EQ(bad.err, parseCommandLine({"-bogus"}).message);
  // An option without its value is a command-line error, status 2. Failures after the command line
  // has been understood give 1, as below.
  EXPECT_EQ(runGatewayWith({"-config"}, tmp.path()).status, 2);

  writeFile(tmp.path() / "short.json", R"({"full_token":"a","review_token":"b"})");
  // Also covers the spelling with two dashes and "=". The tokens "a" and "b" differ, so it is
  // their length that fails.
  runOutcome tokens = runGatewayWith({"--config=" + utf8Of(tmp.path() / "short.json")}, tmp.path());
  EXPECT_EQ(tokens.status, 1);
  // "YYYY/MM/DD HH:MM:SS " and the message.
  ASSERT_GT(tokens.err.size(), 20u);
  // Two spot checks of the time stamp: index 4 follows the four-digit year, and index 13 follows
  // the hour at 11 and 12.
  EXPECT_EQ(tokens.err[4], '/');
  EXPECT_EQ(tokens.err[13], ':');
  EXPECT_EQ(tokens.err.substr(20), "full_token and review_token must be different and at least 32 characters\n");

  // A work root below a file: the fatal line names the folder asked for, and no later folder is made.
  writeFile(tmp.path() / "file", "x");
  // Both tokens have exactly 32 characters, the shortest length accepted, so start-up gets past
  // the token check and on to the folders.
  json blocked = {{"full_token", std::string(32, 'a')},
                  {"review_token", std::string(32, 'b')},
                  {"draftmill_cli", "x"},
                  {"work_root", utf8Of(tmp.path() / "file" / "w")},
                  {"log_dir", utf8Of(tmp.path() / "l0")}};
  writeFile(tmp.path() / "blocked.json", blocked.dump());
  runOutcome noRoot = runGatewayWith({"-config", utf8Of(tmp.path() / "blocked.json")}, tmp.path());
  EXPECT_EQ(noRoot.status, 1);
  ASSERT_GT(noRoot.err.size(), 20u);
  EXPECT_TRUE(noRoot.err.substr(20).starts_with("mkdir " + utf8Of(tmp.path() / "file" / "w") + ": ")) << noRoot.err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "l0"));

  // A port in use: "start" is logged, then the listen error ends the process.
  busyPort busy;
  int port = busy.port();
  json cfg = {{"listen", "127.0.0.1:" + std::to_string(port)}, {"full_token", std::string(32, 'a')},
              {"review_token", std::string(32, 'b')},          {"draftmill_cli", "x"},
              {"work_root", utf8Of(tmp.path() / "w")},         {"log_dir", utf8Of(tmp.path() / "l")}};
  writeFile(tmp.path() / "busy.json", cfg.dump());
  runOutcome inUse = runGatewayWith({"-config", utf8Of(tmp.path() / "busy.json")}, tmp.path());
  EXPECT_EQ(inUse.status, 1);
  EXPECT_NE(inUse.err.find("listen tcp 127.0.0.1:" + std::to_string(port)), std::string::npos) << inUse.err;
  // The folders are made before the gateway tries to listen, so they exist even though this run
  // failed.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "l" / "shots"));
  std::vector<json> logged = readEvents(tmp.path() / "l");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0]["event"], "start");
  // Nobody may see the console of a logon task: the fatal error is in the log too.
  // The warning of the CAD tool "x" is written on the side and may come at any point after "start".
  std::string fatalText;
  // Searches by event name because the position is not fixed. Without a fatal event the text stays
  // empty and the check below fails.
  for (const json& e : logged) {
    if (e.value("event", "") == "fatal") fatalText = e.value("error", "");
  }
  EXPECT_TRUE(fatalText.starts_with("listen tcp 127.0.0.1:" + std::to_string(port))) << fatalText;
  EXPECT_NE(inUse.err.find(" " + fatalText + "\n"), std::string::npos) << inUse.err;
}

// The gateway's standard output, with the "\r" of a Windows text stream taken out, and its exit status.
runOutcome runForOutput(const std::vector<std::string>& args) {
  spawnOptions opts;
  opts.argv = {DW_GATEWAY_EXE};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  runResult r = run(opts, context::background().withTimeout(std::chrono::seconds(60)));
  std::erase(r.out, '\r');
  return {r.started ? r.exitCode : -1, r.out};
}

TEST(gatewayProcessTest, versionAndCheckExitWithoutListening) {
  runOutcome version = runForOutput({"-version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "deskward " + std::string(kVersion) + "\n");

  tempDir tmp;
  std::string work = utf8Of(tmp.path() / "w"), logs = utf8Of(tmp.path() / "l");
  std::string cad = standinCad().empty() ? "draftmill-missing" : standinCad();
  // Both configurations share the same folders and differ only in the CAD tool, so any difference
  // between the two reports comes from that tool.
  auto configWith = [&](const std::string& name, const std::string& cli) {
    json cfg = {{"listen", "127.0.0.1:1"},
                {"full_token", std::string(32, 'a')},
                {"review_token", std::string(32, 'b')},
                {"draftmill_cli", cli},
                {"work_root", work},
                {"log_dir", logs}};
    writeFile(tmp.path() / name, cfg.dump());
    return utf8Of(tmp.path() / name);
  };
  std::string folders = "work_root " + quote(work) + ": ok\nlog_dir " + quote(logs) + ": ok\nshots folder " +
                        quote(utf8Of(pathOf(logs) / "shots")) + ": ok\n";
  std::string missing = utf8Of(tmp.path() / "no-such-cad");
  // Asks the CAD tool directly for its version, so the expected report follows whatever the tool
  // answers, trimmed of surrounding whitespace.
  runResult asked = run(spawnOptions{.argv = {cad, "--version"}}, context::background());
  std::string answer(trimSpace(asked.out));
  // The body is the part of the report between the "loaded" line and the listen line. The rest is
  // the same for both cases except the verdict.
  struct tc {
    std::string config;
    int status;
    std::string body;
  } cases[] = {
      {configWith("good.json", cad), 0,
       folders + "draftmill_cli " + quote(cad) + ": answers --version with " + quote(answer) + "\n"},
      {configWith("missing.json", missing), 1,
       folders + "draftmill_cli " + quote(missing) + " does not work: exec: " + missing + ": " + notFoundText() + "\n"},
  };
  // A CAD tool that fails does not cut the report short: folders and listen address are still
  // printed, and only the last line and the status change.
  for (const tc& c : cases) {
    runOutcome got = runForOutput({"-check", "-config", c.config});
    EXPECT_EQ(got.status, c.status) << got.err;
    EXPECT_EQ(got.err, "deskward " + std::string(kVersion) + "\nconfig " + quote(c.config) + ": loaded\n" + c.body +
                           "listen \"127.0.0.1:1\"\n" + (c.status == 0 ? "check passed\n" : "check failed\n"));
  }
  runOutcome noConfig = runForOutput({"-check", "-config", utf8Of(tmp.path() / "none.json")});
  EXPECT_EQ(noConfig.status, 1);
  EXPECT_TRUE(noConfig.err.ends_with("\n")) << noConfig.err;
  EXPECT_EQ(noConfig.err.find("check passed"), std::string::npos) << noConfig.err;
}

TEST(gatewayProcessTest, startWarnsOfACadToolThatDoesNotWork) {
  tempDir tmp;
  std::string missing = utf8Of(tmp.path() / "no-such-cad");
  auto g = gatewayProcess::start(tmp.path(), {{"draftmill_cli", missing}});
  ASSERT_TRUE(g->proc);
  std::string want = "draftmill_cli " + quote(missing) + " does not work: exec: " + missing + ": " + notFoundText();
  // Null means that no warning has been seen yet. The gateway may answer before the warning is
  // written, so the log is read again on each try.
  json warning;
  EXPECT_TRUE(eventually([&] {
    for (const json& e : g->events()) {
      if (e.value("event", "") == "warning") warning = e;
    }
    return !warning.is_null();
  }));
  EXPECT_EQ(warning.value("warning", ""), want);
  std::string err = readFile(tmp.path() / "gateway.stderr");
  std::erase(err, '\r');
  EXPECT_NE(err.find(" warning: " + want + "\n"), std::string::npos) << err;
  // The warning is not fatal: the gateway keeps serving without a working CAD tool.
  auto h = httpCall(g->port, "GET", "/healthz");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
}

}  // namespace
}  // namespace dw::test
