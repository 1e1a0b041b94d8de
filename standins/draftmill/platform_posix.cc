/*
 * Hands back the process arguments and environment as the bytes the system supplied, with no
 * conversion; initStdio does nothing.
 */
#include <cstdlib>

#include "platform.h"

namespace standin {

void initStdio() {}

std::vector<std::string> commandLineArgs(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace standin
