#include "platform/posix_text.h"

#include <system_error>

#include "base/text.h"

namespace dw {

std::string errnoText(int err) { return std::generic_category().message(err); }

std::string errnoText(const char* op, const std::filesystem::path& path, int err) {
  return std::string(op) + " " + utf8Of(path) + ": " + errnoText(err);
}

}  // namespace dw
