// The gateway's entry: command line, configuration, folders, the server, the routes, the reapers, "start", serve.
#pragma once

#include <string>
#include <vector>

namespace dw {

// Returns the process's exit status: 0 after -h, 2 for a bad command line; 1 after a fatal error. It does not
// return while the gateway serves.
int runGateway(int argc, char** argv);

// The value of the "config" option, parsed with one or two dashes, "=value" or the next argument, stopping at
// the first argument that is not an option or after "--". exitCode is set (0 for help, 2 for errors) when the
// program must end, with what to print in message.
struct commandLine {
  std::string configPath;
  int exitCode = -1;
  std::string message;
};
commandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace dw
