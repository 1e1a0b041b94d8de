// The gateway's error value: plain text, or a paramError (bad tool arguments) that keeps its kind through wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dw {

class error {
 public:
  error() = default;
  // Any error that is not about the tool's arguments.
  static error plain(std::string text);
  // A paramError: its text is msg unchanged; the endpoint answers it with -32602 and msg.
  static error param(std::string msg);

  // "prefix: <text>"; a paramError inside stays findable through paramMessage().
  error wrap(std::string_view prefix) const;

  const std::string& text() const { return text_; }
  // The innermost paramError's message, or nullptr when no cause is a paramError.
  const std::string* paramMessage() const { return param_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const std::string> param_;
};

template <class T>
using result = std::expected<T, error>;

inline std::unexpected<error> fail(std::string text) { return std::unexpected(error::plain(std::move(text))); }
inline std::unexpected<error> failParam(std::string msg) { return std::unexpected(error::param(std::move(msg))); }

}  // namespace dw
