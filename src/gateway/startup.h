// The gateway's entry: command line, configuration, folders, the server, the routes, the reapers, "start", serve.
#pragma once

#include <string>
#include <vector>

#include "base/config.h"

namespace dw {

// Returns the process's exit status: 0 after -h and -version, 2 for a bad command line; 1 after a fatal error;
// after -check 0 when every check passed, else 1. It does not return while the gateway serves: a stop request
// (SIGTERM, SIGINT, the console's events on Windows) ends the process with status 0 once the stop is done; SIGHUP
// and a change of the configuration file reload it.
int runGateway(int argc, char** argv);

// The value of the "config" option, parsed with one or two dashes, "=value" or the next argument, and the
// switches "version", "check" and "v" (alone, or "=true" / "=false"), stopping at the first argument that is not
// an option or after "--". exitCode is set (0 for help, 2 for errors) when the program must end, with what to
// print in message.
struct commandLine {
  std::string configPath;
  bool showVersion = false;
  bool check = false;
  bool verbose = false;  // -v: a line per request on standard error
  int exitCode = -1;
  std::string message;
};
commandLine parseCommandLine(const std::vector<std::string>& args);

// What start-up checks of a loaded configuration, and what it only warns of: the three folders can be made
// (they are made), and DraftmillCLI starts and answers "--version" within 30 seconds. report holds one line per
// finding, each ending in "\n"; ok is false when a folder cannot be made; draftmillProblem is empty, or says why
// the CAD tool will not work ("draftmill_cli \"x\" does not work: <why>"). Runs in the calling thread.
struct setupCheck {
  std::string report;
  bool ok = true;
  std::string draftmillProblem;
};
setupCheck checkSetup(const config& cfg);

}  // namespace dw
