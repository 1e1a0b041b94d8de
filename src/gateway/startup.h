// The gateway's entry: command line, configuration, folders, the server, the routes, the reapers, "start", serve.
#pragma once

#include <string>
#include <vector>

namespace dw {

// Returns the process's exit status: 0 after -h, 2 for a bad command line; 1 after a fatal error. It does not
// return while the gateway serves: a stop request (SIGTERM, SIGINT, the console's events on Windows) ends the
// process with status 0 once the stop is done; SIGHUP and a change of the configuration file reload it.
int runGateway(int argc, char** argv);

// The value of the "config" option, parsed with one or two dashes, "=value" or the next argument, stopping at
// the first argument that is not an option or after "--", and the switch "v" (alone, or "=true" / "=false").
// exitCode is set (0 for help, 2 for errors) when the program must end, with what to print in message.
struct commandLine {
  std::string configPath;
  bool verbose = false;  // -v: a line per request on standard error
  int exitCode = -1;
  std::string message;
};
commandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace dw
