#include "gateway/consent_page.h"

namespace dw {
namespace {

constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>deskward sign-in</title><style>"
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:0;background:#f3f4f6;color:#111}"
    "main{max-width:32rem;margin:2rem auto;padding:1.5rem;background:#fff;border-radius:.75rem;"
    "box-shadow:0 1px 4px rgba(0,0,0,.15)}"
    "h1{font-size:1.35rem;margin:0 0 1rem}p,li{line-height:1.45}"
    ".who{font-weight:600}.msg{background:#fee2e2;border:1px solid #f87171;padding:.6rem;border-radius:.4rem}"
    "label{display:block;margin:1rem 0 .35rem;font-weight:600}"
    "input[type=password]{width:100%;box-sizing:border-box;font-size:1rem;padding:.6rem;border:1px solid #9ca3af;"
    "border-radius:.4rem}"
    ".row{display:flex;gap:.75rem;margin-top:1.25rem}"
    "button{flex:1;font-size:1rem;padding:.7rem;border-radius:.4rem;border:1px solid #1d4ed8;cursor:pointer}"
    ".allow{background:#1d4ed8;color:#fff}.deny{background:#fff;color:#1d4ed8}"
    "@media (max-width:36rem){main{margin:0;border-radius:0;min-height:100vh;box-sizing:border-box}}"
    "</style></head><body><main>\n";

constexpr const char* kTail = "</main></body></html>\n";

const char* abilitiesOf(scope sc) {
  return sc == scope::kReview ? "<li>read the published jobs, their manifests and files</li>"
                                "<li>inspect and render drawings</li>"
                                "<li>make one-time download links for files</li>"
                              : "<li>draw and change drawings in the CAD application</li>"
                                "<li>create, change and publish jobs</li>"
                                "<li>run PowerShell commands on this workstation</li>"
                                "<li>take screenshots of the desktop and start programs</li>";
}

}  // namespace

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string consentPage(const consentView& v) {
  std::string name = v.clientName.empty() ? "An unnamed application" : v.clientName;
  std::string tokenName = v.sc == scope::kReview ? "review_token" : "full_token";
  std::string out = kHead;
  out += "<h1>Sign in to deskward</h1>\n";
  if (!v.message.empty()) out += "<p class=\"msg\" role=\"alert\">" + escapeHTML(v.message) + "</p>\n";
  out += "<p>This is the gateway at <span class=\"who\">" + escapeHTML(v.gateway) + "</span>.</p>\n";
  std::string host = "<span class=\"who\">" + escapeHTML(v.redirectHost) + "</span>";
  out += "<p><span class=\"who\">" + escapeHTML(name) + "</span> (" +
         (v.redirectLocal ? "a program on this computer, " + host : "returning to " + host) +
         ") asks for scope <span class=\"who\">" + scopeName(v.sc) +
         "</span> of this workstation. With it, it can:</p>\n<ul>" + abilitiesOf(v.sc) + "</ul>\n";
  out += "<p>Allow it only if you started this sign-in yourself. Enter the scope's token (<code>" + tokenName +
         "</code> in the gateway's configuration) to allow it.</p>\n";
  // Relative, so that behind a proxy with a path prefix the form goes back through the prefix it came by.
  out += "<form method=\"post\" action=\"authorize\" autocomplete=\"off\">\n";
  out += "<input type=\"hidden\" name=\"form_token\" value=\"" + escapeHTML(v.formToken) + "\">\n";
  out += "<label for=\"token\">Token of scope " + std::string(scopeName(v.sc)) + "</label>\n";
  out += "<input type=\"password\" id=\"token\" name=\"token\" autocomplete=\"off\" autofocus>\n";
  out +=
      "<div class=\"row\"><button class=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Allow</button>"
      "<button class=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></div>\n";
  out += "</form>\n";
  out += kTail;
  return out;
}

std::string consentErrorPage(const std::string& text) {
  std::string out = kHead;
  out += "<h1>Sign-in cannot go on</h1>\n<p class=\"msg\" role=\"alert\">" + escapeHTML(text) + "</p>\n";
  out += "<p>Nothing was sent back to the application. Start the sign-in again from the application.</p>\n";
  out += kTail;
  return out;
}

}  // namespace dw
