#include "gateway/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "base/event_log.h"
#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "cad/cad_version.h"
#include "gateway/config_file.h"
#include "gateway/health.h"
#include "gateway/mcp_endpoint.h"
#include "gateway/oauth_endpoints.h"
#include "gateway/reload.h"
#include "gateway/request_lines.h"
#include "gateway/server.h"
#include "http/http_server.h"
#include "platform/args.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_facts.h"

namespace dw {
namespace {

std::string usage() {
  return std::string(
             "Usage of deskward:\n  -check\n    \tcheck the configuration and the CAD tool, say what was "
             "found, and exit\n  -config string\n    \tconfig file (default ") +
         quote(kDefaultConfigPath) +
         ")\n  -v\tone line per request on standard error\n  -version\n    \tprint the version and exit\n";
}

// One line on standard error, after the local date and time.
void logLine(const std::string& text) {
  std::string line = localDateTime(wallClock::now()) + " " + text + "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

[[noreturn]] void fatal(const std::string& text) {
  logLine(text);
  std::exit(1);
}

// Under a logon task nobody sees the console, so a fatal error goes to the event log too, once its folder is
// there; a log folder is never made for it.
[[noreturn]] void fatalLogged(const config& cfg, const std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(pathOf(cfg.LogDir), ec)) {
    eventLog(pathOf(cfg.LogDir), appendFile).logEvent({{"event", "fatal"}, {"error", text}});
  }
  fatal(text);
}

// A switch alone is true; "=true" and "=false" say it.
std::optional<bool> switchValue(bool hasValue, const std::string& value) {
  if (!hasValue || value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

commandLine parseCommandLine(const std::vector<std::string>& args) {
  commandLine cl;
  cl.configPath = kDefaultConfigPath;
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      cl.exitCode = 2;
      cl.message = "bad flag syntax: " + a + "\n" + usage();
      return cl;
    }
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      cl.exitCode = 0;
      cl.message = usage();
      return cl;
    }
    if (name == "version" || name == "check" || name == "v") {
      auto on = switchValue(hasValue, value);
      if (!on) {
        cl.exitCode = 2;
        cl.message = "invalid boolean value " + quote(value) + " for -" + name + "\n" + usage();
        return cl;
      }
      (name == "version" ? cl.showVersion : name == "check" ? cl.check : cl.verbose) = *on;
      continue;
    }
    if (name != "config") {
      cl.exitCode = 2;
      cl.message = "flag provided but not defined: -" + name + "\n" + usage();
      return cl;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        cl.exitCode = 2;
        cl.message = "flag needs an argument: -" + name + "\n" + usage();
        return cl;
      }
      value = args[++i];
    }
    cl.configPath = value;
  }
  return cl;
}

setupCheck checkSetup(const config& cfg) {
  setupCheck c;
  for (auto [key, dir] : {std::pair<const char*, std::string>{"work_root", cfg.WorkRoot},
                          {"log_dir", cfg.LogDir},
                          {"shots folder", utf8Of(pathOf(cfg.LogDir) / "shots")}}) {
    auto made = makeDirs(pathOf(dir));
    c.report += std::string(key) + " " + quote(dir) + ": " + (made ? "ok" : made.error().text()) + "\n";
    if (!made) {
      c.ok = false;
      return c;
    }
  }
  spawnOptions probe;
  probe.argv = {cfg.DraftmillCLI, "--version"};
  runResult r = run(probe, context::background().withTimeout(kVersionTimeout));
  std::string answer(trimSpace(r.out));
  std::string head = "draftmill_cli " + quote(cfg.DraftmillCLI);
  if (r.ok() && !answer.empty()) {
    c.report += head + ": answers --version with " + quote(answer) + "\n";
    return c;
  }
  std::string why = !r.started ? r.failure
                    : r.killed ? "no answer to --version within " + std::to_string(kVersionTimeout.count()) + " s"
                    : !r.ok()  ? "--version ended with " + r.failure
                               : "--version printed nothing";
  c.draftmillProblem = head + " does not work: " + why;
  c.report += c.draftmillProblem + "\n";
  return c;
}

namespace {

// How often the configuration file is looked at for a change.
constexpr std::chrono::seconds kConfigCheck{2};
// How long a stop waits for the calls in progress, and then for the calls that the end of their CAD session
// answers; shorter when the system ends the process about five seconds after asking.
constexpr std::chrono::milliseconds kStopGrace{5000}, kHurriedStopGrace{1500};
constexpr std::chrono::milliseconds kStopAnswerGrace{2000}, kHurriedAnswerGrace{500};

// The requests whose handlers run: a stop waits for them, and refuses those that come on kept-alive connections
// once it has begun, so that no new CAD session starts behind it.
struct inFlight {
  std::atomic<int> n{0};
  std::atomic<bool> stopping{false};

  httpHandler counted(httpHandler h) {
    return [this, h = std::move(h)](httpRequest& q, httpResponse& r) {
      struct leave {
        std::atomic<int>& n;
        ~leave() { n.fetch_sub(1); }
      } guard{n};
      n.fetch_add(1);
      if (stopping.load()) return plainError(r, 503, "the gateway is stopping");
      h(q, r);
    };
  }
  // True once none runs, false when t passed first.
  bool drained(steadyClock::time_point t) const {
    while (n.load() > 0) {
      if (steadyClock::now() >= t) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

// The orderly end: no new connection; the calls in progress get kStopGrace; every CAD session stops, in the order
// of the job ids, which answers the calls still inside one; the "stop" event; exit status 0.
[[noreturn]] void stopGateway(server& srv, httpServer& http, inFlight& calls, const outsideRequest& asked) {
  const std::string& reason = asked.reason;
  calls.stopping.store(true);
  bool busy = calls.n.load() > 0;
  logLine("stopping (" + reason + "): no new connections, " + std::to_string(calls.n.load()) +
          " request(s) in progress");
  http.stopAccepting();
  bool finished = calls.drained(steadyClock::now() + (asked.hurried ? kHurriedStopGrace : kStopGrace));
  std::vector<std::string> jobs = srv.cad.stopAll();
  if (!finished) {
    finished = calls.drained(steadyClock::now() + (asked.hurried ? kHurriedAnswerGrace : kStopAnswerGrace));
  }
  // A handler that returned has handed its answer to its connection's loop, which writes it a moment later.
  if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  srv.logEvent({{"event", "stop"},
                {"reason", reason},
                {"sessions", int64_t(jobs.size())},
                {"unfinished", int64_t(calls.n.load())}});
  logLine("stopped (" + reason + "): " + std::to_string(jobs.size()) + " CAD session(s) ended" +
          (finished ? "" : ", " + std::to_string(calls.n.load()) + " request(s) cut off"));
  fflush(stdout);
  // No destructor runs: the network and task threads still hold the server and the loops.
  std::_Exit(0);
}

}  // namespace

int runGateway(int argc, char** argv) {
  // First, before any thread: the stop and reload requests are taken by one thread from here on.
  auto caught = catchOutsideRequests();
  tuneAllocator();
  rawStandardError();
  useUTF8Console();
  raiseDescriptorLimit();
  commandLine cl = parseCommandLine(programArgs(argc, argv));
  if (cl.exitCode >= 0) {
    fputs(cl.message.c_str(), stderr);
    return cl.exitCode;
  }
  if (cl.showVersion) {
    printf("deskward %s\n", kVersion);
    return 0;
  }
  if (cl.check) {
    auto cfg = loadConfig(cl.configPath);
    printf("deskward %s\nconfig %s: %s\n", kVersion, quote(cl.configPath).c_str(),
           cfg ? "loaded" : cfg.error().text().c_str());
    if (!cfg) return 1;
    setupCheck c = checkSetup(*cfg);
    printf("%slisten %s\n%s\n", c.report.c_str(), quote(cfg->Listen).c_str(),
           c.ok && c.draftmillProblem.empty() ? "check passed" : "check failed");
    return c.ok && c.draftmillProblem.empty() ? 0 : 1;
  }
  // loadConfig's two steps, keeping the text: a reload compares the file with it.
  auto text = readFileText(pathOf(cl.configPath));
  if (!text) fatal(text.error().text());
  auto cfg = parseConfig(*text, cl.configPath);
  if (!cfg) fatal(cfg.error().text());
  for (const std::string& dir : {cfg->WorkRoot, cfg->LogDir, utf8Of(pathOf(cfg->LogDir) / "shots")}) {
    if (auto made = makeDirs(pathOf(dir)); !made) fatalLogged(*cfg, made.error().text());
  }

  // The server lives until the process ends; handlers and reapers hold it by reference.
  auto* srv = new server(*cfg);
  if (auto gate = oauthGate::install(*srv); !gate) fatalLogged(*cfg, gate.error().text());
  auto* calls = new inFlight();
  auto lines = [verbose = cl.verbose](httpHandler h, std::string sc, lineMaker make) {
    if (!verbose) return h;
    return withRequestLines(std::move(h), std::move(sc), make, [](const std::string& line) {
      std::string out = line + "\n";
      fputs(out.c_str(), stderr);
      fflush(stderr);  // the Windows C library buffers standard error when it is a file
    });
  };
  routeTable routes = {
      {"/healthz", [srv](httpRequest& q, httpResponse& r) { health(*srv, q, r); }},
      {"/mcp", lines(mcpHandler(*srv, scope::kFull), "full", mcpRequestLines),
       [srv](const httpRequest& q) { return mcpBodyLimit(*srv, q, scope::kFull); },
       [](const httpRequest&, std::string_view body) { return placeBody(scope::kFull, body); }},
      {"/mcp-review", lines(mcpHandler(*srv, scope::kReview), "review", mcpRequestLines),
       [srv](const httpRequest& q) { return mcpBodyLimit(*srv, q, scope::kReview); },
       [](const httpRequest&, std::string_view body) { return placeBody(scope::kReview, body); }},
      {"/dl/", lines([srv](httpRequest& q, httpResponse& r) { srv->download(q, r); }, "-", downloadLines)},
  };
  for (route& r : oauthRoutes(*srv->oauth)) routes.push_back(std::move(r));
  for (route& r : routes) r.handler = calls->counted(std::move(r.handler));
  auto* http = new httpServer(std::move(routes), serverLimits{});
  std::thread([srv] { srv->cad.reaper(); }).detach();
  std::thread([srv] { srv->links.reaper(); }).detach();
  srv->logEvent({{"event", "start"}, {"version", kVersion}, {"listen", cfg->Listen}, {"pid", processId()}});
  // The gateway starts all the same; the CAD tool is asked on the side, so that listening does not wait for it.
  std::thread([srv] {
    setupCheck c = checkSetup(srv->cfg);
    if (c.draftmillProblem.empty()) return;
    logLine("warning: " + c.draftmillProblem);
    srv->logEvent({{"event", "warning"}, {"warning", c.draftmillProblem}});
  }).detach();
  if (auto ok = http->listen(cfg->Listen); !ok) fatalLogged(*cfg, ok.error().text());
  srv->oauth->setListenPort(http->port());
  // For the person at the console: where to connect, and with which token (named, never shown).
  logLine("deskward " + std::string(kVersion) + " listening on " + cfg->Listen +
          ": /mcp (scope full, full_token), /mcp-review (scope review, review_token)");
  const oauthMode& signIn = srv->oauth->mode();
  logLine(signIn.on ? "OAuth sign-in on, issuer " + signIn.issuer : "OAuth sign-in off: " + signIn.why);
  if (!caught) logLine("stop and reload requests: " + caught.error().text());
  std::thread([http, srv] {
    auto served = http->serve();
    fatalLogged(srv->cfg, served ? "serve: stopped" : served.error().text());
  }).detach();

  configWatch watch(*srv, cl.configPath, *text);
  for (;;) {
    outsideRequest r = nextOutsideRequest(steadyClock::now() + kConfigCheck);
    if (r.ask == outsideAsk::kStop) stopGateway(*srv, *http, *calls, r);
    bool asked = r.ask == outsideAsk::kReload;
    if (auto line = watch.check(asked ? r.reason : "file", asked)) logLine(*line);
  }
}

}  // namespace dw
