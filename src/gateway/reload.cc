/*
 * Compares the configuration file's text with the text last seen and, on a difference or a
 * request, parses it and either hands it to the server or refuses it, with an event and a console
 * line both ways.
 */
#include "gateway/reload.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "gateway/config_file.h"
#include "platform/files.h"

namespace dw {
namespace {

std::string joined(const std::vector<std::string>& keys, const char* sep) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : sep) + k;
  return out;
}

}  // namespace

std::optional<std::string> configWatch::check(const std::string& cause, bool asked) {
  auto text = readFileText(pathOf(path_));
  // Two failed reads in a row count as unchanged, so a file that stays unreadable is reported
  // once.
  if (!asked && (text ? seen_ == *text : !seen_)) return std::nullopt;
  seen_ = text ? std::optional<std::string>(*text) : std::nullopt;
  auto fresh = text ? parseConfig(*text, path_) : result<config>(std::unexpected(text.error()));
  if (!fresh) {
    s_.logEvent({{"event", "reload_error"}, {"cause", cause}, {"error", fresh.error().text()}});
    return "reload (" + cause + ") refused, the running configuration stays: " + fresh.error().text();
  }
  reloadReport r = s_.reload(*fresh);
  s_.logEvent({{"event", "reload"},
               {"cause", cause},
               {"changed", joined(r.changed, ",")},
               {"restart", joined(r.restart, ",")}});
  // With listen and idle_minutes changed and listen in restart, the line says that idle_minutes
  // was taken and listen kept.
  std::vector<std::string> taken;
  for (const std::string& k : r.changed) {
    if (std::find(r.restart.begin(), r.restart.end(), k) == r.restart.end()) taken.push_back(k);
  }
  std::string line = "reload (" + cause + "): " + (taken.empty() ? "nothing to take" : "took " + joined(taken, ", "));
  if (!r.restart.empty()) line += "; changed but kept until a restart: " + joined(r.restart, ", ");
  return line;
}

}  // namespace dw
