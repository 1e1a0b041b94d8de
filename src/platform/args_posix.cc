/*
 * Copies the arguments after the program name; argc 0 gives none.
 */
#include "platform/args.h"

namespace dw {

std::vector<std::string> programArgs(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void rawStandardError() {}

}  // namespace dw
