#include "base/error.h"

namespace dw {

error error::plain(std::string text) {
  error e;
  e.text_ = std::move(text);
  return e;
}

error error::param(std::string msg) {
  error e;
  e.param_ = std::make_shared<const std::string>(msg);
  e.text_ = std::move(msg);
  return e;
}

error error::wrap(std::string_view prefix) const {
  error e = *this;
  e.text_.reserve(prefix.size() + 2 + text_.size());
  e.text_ = std::string(prefix) + ": " + text_;
  return e;
}

}  // namespace dw
