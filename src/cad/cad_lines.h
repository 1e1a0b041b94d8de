// The lines between a CAD session and its child: the request line the session writes, and the child's output
// cut into lines, each read as the answer to one of the session's requests. Text only, apart from the session's
// pipe and locks, so that what is written and read can be checked without a child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace dw {

// The line that asks the child for method under id, LF included: {"id":id,"jsonrpc":"2.0","method":method,
// "params":params}, the members in the order writeJSON gives an object's keys. params is one JSON text as
// writeJSON writes it (so without a line break), put in as it stands.
std::string requestLine(int64_t id, std::string_view method, std::string_view params);
// The params of "tools/call" as writeJSON writes the object {name, arguments}, without a copy of the arguments.
std::string toolCallParams(std::string_view name, const json& arguments);

// Cuts what successive reads bring into lines (without their LF), keeping the start of a line that a read cut
// off until the rest comes.
class lineSplitter {
 public:
  using lineFn = std::function<void(std::string_view line)>;
  explicit lineSplitter(size_t maxLine) : maxLine_(maxLine) {}

  // Hands each line that chunk completes to onLine, in order. False when the piece left without LF has grown
  // past maxLine: the piece is dropped, and the output counts as broken.
  bool feed(std::string_view chunk, const lineFn& onLine);
  // The end of the output: the piece left without LF, when there is one, is a line too; its memory goes back.
  void finish(const lineFn& onLine);
  // Drops the piece left and gives its memory back.
  void release() { std::string().swap(partial_); }

 private:
  size_t maxLine_;
  std::string partial_;  // the start of a line longer than what one read brought
};

// One line of the child read as an answer: its id, and its "result" and "error" members as raw JSON.
struct cadAnswer {
  int64_t id = 0;
  rawText result, error;
};
// The line (white space around it ignored) as an answer, or nullopt for what answers nothing: an empty line,
// anything but a JSON object whose members have their types, the child's own requests and notifications (a
// "method"), and an id that is not a decimal integer of 64 bits (no string, fraction or exponent).
std::optional<cadAnswer> readAnswerLine(std::string_view line);

}  // namespace dw
