// Test helper: sets an environment variable for the life of the object and puts the old value back. Children
// started meanwhile inherit it (the stand-ins read their test controls so). Tests that use it must not run in
// parallel with each other.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace dw {

class envVar {
 public:
  envVar(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value.c_str());
  }
  ~envVar() { set(old_ ? old_->c_str() : nullptr); }
  envVar(const envVar&) = delete;
  envVar& operator=(const envVar&) = delete;

 private:
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace dw
