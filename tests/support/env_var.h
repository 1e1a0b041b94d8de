// Environment variables for tests. Children started meanwhile inherit them (the stand-ins read their test
// controls so). Tests that use them must not run in parallel with each other.
#pragma once

#include <optional>
#include <string>

namespace dw::test {

// Sets an environment variable for the life of the object and puts the old value back (or removes it).
class envVar {
 public:
  envVar(std::string name, const std::string& value);
  ~envVar();
  envVar(const envVar&) = delete;
  envVar& operator=(const envVar&) = delete;

 private:
  void set(const char* value);
  std::string name_;
  std::optional<std::string> old_;
};

// The search path with dir in front of what PATH holds now.
std::string pathWith(const std::string& dir);

}  // namespace dw::test
