// Reading an httpResponse back in tests.
#pragma once

#include <string>

#include "http/message.h"

namespace dw::test {

// Every header as a "Name: value\n" line, the lines in name order, so that whole header sets compare as text.
std::string headerText(const httpResponse& resp);

}  // namespace dw::test
