// Where the stand-in meets the operating system differently: byte-exact
// standard streams, UTF-8 arguments and environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

// Standard input, output and error pass bytes unchanged (no CRLF translation).
void initStdio();

// The program's arguments as UTF-8, argv[0] included.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// An environment variable as UTF-8; nothing when it is not set.
std::optional<std::string> envVar(const char* name);

}  // namespace standin
