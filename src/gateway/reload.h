// Reading the configuration again while the gateway runs: on request (SIGHUP) and when the file's text changes.
#pragma once

#include <optional>
#include <string>

#include "gateway/server.h"

namespace dw {

// One per running gateway, used by startup's thread only. Remembers the file's text as last taken or refused, so
// an unchanged file, or one refused already, is not read into the server again, nor reported twice.
class configWatch {
 public:
  // text: the file's content that the running configuration was loaded from.
  configWatch(server& s, std::string path, std::string text) : s_(s), path_(std::move(path)), seen_(std::move(text)) {}

  // Reads the file. When asked (cause names the request, such as "SIGHUP") or when the text differs from the one
  // last seen (cause "file"), loads it: a valid file goes to server::reload and writes the "reload" event (cause,
  // "changed" and "restart": the keys, comma-separated, never their values); an invalid or unreadable one changes
  // nothing and writes "reload_error" (cause, error). Returns the line for the console, or nullopt when nothing
  // was looked at.
  std::optional<std::string> check(const std::string& cause, bool asked);

 private:
  server& s_;
  std::string path_;
  std::optional<std::string> seen_;  // nullopt: the last read failed
};

}  // namespace dw
