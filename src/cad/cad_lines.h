// The child's output as the CAD session reads it: bytes cut into lines, and a line read as the answer to one of
// the session's requests. Text only, apart from the session's pipe and locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace dw {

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
