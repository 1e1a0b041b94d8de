// The stand-in's "mcp" mode: JSON-RPC 2.0, one message per line on standard
// input, one answer per line on standard output, a drawing held in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing.h"
#include "json.h"
#include "test_controls.h"

namespace standin {

// What a tool call answers: a result, a JSON-RPC error, or (test tool
// no_result) neither.
struct toolAnswer {
  std::string result;  // JSON text of "result"
  int rpcCode = 0;     // non-zero: answer with this JSON-RPC error instead
  std::string rpcMessage;
  bool noResult = false;
};

struct lineOutcome {
  std::vector<std::string> writes;  // each written whole and flushed, in order
  std::optional<int> exitStatus;    // end the process after the writes
};

class mcpServer {
 public:
  explicit mcpServer(const testControls& tc);

  // Reads standard input to its end (or an exit control); returns the exit status.
  int run();

  // Answers one input line. Requests without an id (notifications) and
  // answers sent to the stand-in get no output.
  lineOutcome handleLine(std::string_view line);

 private:
  std::string answer(const std::string& id, const std::string& member, const std::string& json) const;
  std::string initialize(const jvalue* params) const;
  std::string toolsList() const;
  toolAnswer callTool(const std::string& name, const jvalue& args, std::string_view rawArgs);

  testControls tc_;
  jvalue catalog_;
  drawing drawing_;
  bool answeredCall_ = false;
};

}  // namespace standin
