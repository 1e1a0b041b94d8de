/*
 * Turns the headers of a response into one text that does not depend on their order.
 */
#include "support/http_response.h"

#include <algorithm>
#include <vector>

namespace dw::test {

std::string headerText(const httpResponse& resp) {
  std::vector<std::string> lines;
  // Headers of the same name stay separate lines, so a repeated one shows in the comparison.
  for (const httpHeader& h : resp.headers) lines.push_back(h.name + ": " + h.value + "\n");
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

}  // namespace dw::test
