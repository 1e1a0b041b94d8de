/*
 * Changes the environment of the whole test process and undoes it through the same setter, where
 * null means remove.
 */
#include "support/env_var.h"

#include <cstdlib>

namespace dw::test {

envVar::envVar(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied, since the pointer from getenv may not survive the set that follows.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set(value.c_str());
}

envVar::~envVar() { set(old_ ? old_->c_str() : nullptr); }

void envVar::set(const char* value) {
#ifdef _WIN32
  // An empty value removes the variable here, so null and "" come to the same.
  _putenv_s(name_.c_str(), value ? value : "");
#else
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

std::string pathWith(const std::string& dir) {
#ifdef _WIN32
  constexpr char kListSep = ';';
#else
  constexpr char kListSep = ':';
#endif
  const char* old = std::getenv("PATH");
  return old ? dir + kListSep + old : dir;
}

}  // namespace dw::test
