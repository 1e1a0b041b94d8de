// The HTML of the sign-in page at "/authorize": self-contained (inline style, no script, no outside resource),
// readable on a phone. Every text put in it is escaped here.
#pragma once

#include <string>
#include <string_view>

#include "tools/registry.h"

namespace dw {

// The consent form: which gateway asks (its issuer URL, so that a person with two workstations, or in front of a
// copied page, can tell), who asks (the client's registered name and the host of its redirect, said as "a program
// on this computer" for a loopback host), for which scope, and what that scope can do. formToken is the
// anti-forgery token the form posts back; message, when not empty, is shown above the form (a wrong token, a wait).
struct consentView {
  std::string gateway;
  std::string clientName;
  std::string redirectHost;
  bool redirectLocal = false;
  scope sc = scope::kFull;
  std::string formToken;
  std::string message;
};
std::string consentPage(const consentView& v);

// A page that only explains why the sign-in cannot go on (an unknown client, a redirect that was not
// registered, an expired form): no form, nothing sent back to the client.
std::string consentErrorPage(const std::string& text);

// The text with "&", "<", ">", '"' and "'" written as character references.
std::string escapeHTML(std::string_view text);

}  // namespace dw
