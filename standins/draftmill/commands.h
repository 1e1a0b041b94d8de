// Command lines in the style of a CAD program's command prompt, applied to a
// drawing: "rectang 0,0 100,60", "circle 10,10 4", "dimlinear 0,0 100,0 50,-8".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "drawing.h"

namespace standin {

// Runs one command line. Returns what it did, or an error message; on error
// the drawing is unchanged. An empty line or a ";" comment does nothing.
std::expected<std::string, std::string> runCommand(drawing& d, std::string_view line);

struct scriptResult {
  std::string text;  // one "> command" line and its answer per command run
  bool ok = true;
};

// Runs the lines of a script in order and stops at the first failing one;
// the commands before it stay applied.
scriptResult runScript(drawing& d, std::string_view script);
// The same for a list of command lines.
scriptResult runCommands(drawing& d, const std::vector<std::string>& commands);

}  // namespace standin
