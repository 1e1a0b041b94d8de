#include "gateway/startup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "gateway/config_file.h"
#include "gateway/health.h"
#include "gateway/mcp_endpoint.h"
#include "gateway/oauth_endpoints.h"
#include "gateway/server.h"
#include "http/http_server.h"
#include "platform/args.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/system_facts.h"

namespace dw {
namespace {

std::string usage() {
  return std::string("Usage of deskward:\n  -config string\n    \tconfig file (default ") + quote(kDefaultConfigPath) +
         ")\n";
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

int runGateway(int argc, char** argv) {
  tuneAllocator();
  rawStandardError();
  raiseDescriptorLimit();
  commandLine cl = parseCommandLine(programArgs(argc, argv));
  if (cl.exitCode >= 0) {
    fputs(cl.message.c_str(), stderr);
    return cl.exitCode;
  }
  auto cfg = loadConfig(cl.configPath);
  if (!cfg) fatal(cfg.error().text());
  for (const std::string& dir : {cfg->WorkRoot, cfg->LogDir, utf8Of(pathOf(cfg->LogDir) / "shots")}) {
    if (auto made = makeDirs(pathOf(dir)); !made) fatal(made.error().text());
  }

  // The server lives until the process ends; handlers and reapers hold it by reference.
  auto* srv = new server(*cfg);
  if (auto gate = oauthGate::install(*srv); !gate) fatal(gate.error().text());
  routeTable routes = {
      {"/healthz", [srv](httpRequest& q, httpResponse& r) { health(*srv, q, r); }},
      {"/mcp", mcpHandler(*srv, scope::kFull),
       [srv](const httpRequest& q) { return mcpBodyLimit(*srv, q, scope::kFull); },
       [](const httpRequest&, std::string_view body) { return placeBody(scope::kFull, body); }},
      {"/mcp-review", mcpHandler(*srv, scope::kReview),
       [srv](const httpRequest& q) { return mcpBodyLimit(*srv, q, scope::kReview); },
       [](const httpRequest&, std::string_view body) { return placeBody(scope::kReview, body); }},
      {"/dl/", [srv](httpRequest& q, httpResponse& r) { srv->download(q, r); }},
  };
  for (route& r : oauthRoutes(*srv->oauth)) routes.push_back(std::move(r));
  httpServer http(std::move(routes), serverLimits{});
  std::thread([srv] { srv->cad.reaper(); }).detach();
  std::thread([srv] { srv->links.reaper(); }).detach();
  srv->logEvent({{"event", "start"}, {"version", kVersion}, {"listen", cfg->Listen}, {"pid", processId()}});
  if (auto ok = http.listen(cfg->Listen); !ok) fatal(ok.error().text());
  srv->oauth->setListenPort(http.port());
  // For the person at the console: where to connect, and with which token (named, never shown).
  logLine("deskward " + std::string(kVersion) + " listening on " + cfg->Listen +
          ": /mcp (scope full, full_token), /mcp-review (scope review, review_token)");
  const oauthMode& signIn = srv->oauth->mode();
  logLine(signIn.on ? "OAuth sign-in on, issuer " + signIn.issuer : "OAuth sign-in off: " + signIn.why);
  auto served = http.serve();
  fatal(served ? "serve: stopped" : served.error().text());
}

}  // namespace dw
