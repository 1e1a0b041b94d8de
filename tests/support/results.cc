/*
 * Takes the text out of a tool result, or gives a marker in angle brackets where it is absent, so
 * that a failed comparison shows why.
 */
#include "support/results.h"

namespace dw::test {

std::string textOf(const json& result) {
  // contains() comes first because operator[] on a const json must not be given a missing key.
  if (!result.is_object() || !result.contains("content") || result["content"].size() != 1) return "<not one item>";
  const json& item = result["content"][0];
  return item.value("text", "<no text>");
}

std::string textAt(const json& result, size_t i) {
  if (!result.is_object() || !result.contains("content") || result["content"].size() <= i) return "<no item>";
  return result["content"][i].value("text", "<no text>");
}

}  // namespace dw::test
