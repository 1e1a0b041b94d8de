// Reading what tools and operations return, in tests.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace dw::test {

// The text of a tool result's only item; "<not one item>" when it has no item or more than one, "<no text>" when
// the item has no text.
std::string textOf(const json& result);
// The text of item i of a tool result; "<no item>" when it has fewer items, "<no text>" when the item has no text.
std::string textAt(const json& result, size_t i);

// The paramError's message of a failed result, or "" when it is not one.
template <class T>
std::string paramOf(const result<T>& r) {
  if (r || !r.error().paramMessage()) return "";
  return *r.error().paramMessage();
}

}  // namespace dw::test
