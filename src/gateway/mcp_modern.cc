/*
 * Sorts requests into the modern or legacy era and finds the reason to refuse one, without keeping
 * any state between calls. The claim is looked for in the raw params text, while the full check
 * works on the decoded params and on headers that headerOf has decoded. That check returns the
 * first refusal it meets, so the order of its steps decides which error a client sees. The stamp
 * functions edit a finished result in place.
 */
#include "gateway/mcp_modern.h"

#include <algorithm>

#include "base/text.h"

namespace dw {
namespace {

constexpr const char* kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kClientInfoKey = "io.modelcontextprotocol/clientInfo";

// A request header as the revision encodes it. present: the header was sent; decodes: its value was plain or
// valid "=?base64?...?=" holding UTF-8; text: the decoded value.
struct headerValue {
  bool present = false;
  bool decodes = false;
  std::string text;
};

headerValue headerOf(const httpRequest& req, std::string_view name) {
  headerValue v;
  const std::string* h = req.header(name);
  if (!h) return v;
  v.present = true;
  std::string_view raw = *h;
  // Prefix and suffix take 9 + 2 = 11 characters. The size test matters for "=?base64?=", 10
  // characters long, where both match by sharing a "?"; it is taken as plain text, and the
  // subtraction below cannot wrap.
  if (!raw.starts_with("=?base64?") || !raw.ends_with("?=") || raw.size() < 11) {
    v.decodes = true;
    v.text = raw;
    return v;
  }
  // For "=?base64?am9i?=" (15 characters) this cuts 15 - 11 = 4 characters from offset 9: "am9i",
  // which decodes to "job".
  auto bytes = unbase64(raw.substr(9, raw.size() - 11));
  v.decodes = bytes && validUTF8(*bytes);
  if (v.decodes) v.text = std::move(*bytes);
  return v;
}

// YYYY-MM-DD: the form of every revision's name.
bool dateLike(std::string_view s) {
  // The length test comes first because the indexing relies on it. Just the shape is checked, not
  // the calendar: "2026-99-99" passes.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A null data in either helper means that the error carries no "data" member.
mcpRejection headerMismatch(std::string message) { return {400, -32020, std::move(message), nullptr}; }
mcpRejection badEnvelope(std::string message) { return {400, -32602, std::move(message), nullptr}; }

// A header that was sent must agree with the body: refused when it does not decode or differs.
std::optional<mcpRejection> disagrees(const headerValue& h, std::string_view name, const std::string& body,
                                      std::string_view what) {
  // Absence passes here; a caller that requires the header tests present itself.
  if (!h.present) return std::nullopt;
  // This has to precede the comparison: a header that fails to decode has an empty text, which
  // would equal an empty body value.
  if (!h.decodes) return headerMismatch("header " + std::string(name) + " does not decode");
  if (h.text != body) {
    return headerMismatch("header " + std::string(name) + " " + quote(h.text) + " differs from " + std::string(what) +
                          " " + quote(body));
  }
  return std::nullopt;
}

}  // namespace

bool claimsModern(std::string_view params) {
  // Without the key as written, or an escape that could spell it, there is nothing to decode.
  if (params.find("_meta") == std::string_view::npos && params.find('\\') == std::string_view::npos) return false;
  auto members = rawObject(params);
  if (!members) return false;
  // A member given twice counts with its last value, as when the params are decoded.
  auto meta = std::find_if(members->rbegin(), members->rend(), [](const rawMember& m) { return m.key == "_meta"; });
  if (meta == members->rend()) return false;
  auto inner = rawObject(meta->raw);
  // The key alone makes the claim, whatever its value. A version of null or 5 still counts as
  // modern and is refused later by checkModern.
  return inner && std::any_of(inner->begin(), inner->end(), [](const rawMember& m) { return m.key == kVersionKey; });
}

bool modernVersionHeader(const httpRequest& req) {
  headerValue v = headerOf(req, "MCP-Protocol-Version");
  // With the fixed-width form assured, comparing text compares dates: "2026-08-01" passes and
  // "2025-11-25" does not. Without dateLike, "nonsense" would sort after the constant and pass.
  return v.decodes && dateLike(v.text) && v.text >= kModernVersion;
}

mcpRejection unclaimedRejection(const httpRequest& req, const std::string& method) {
  std::string version = headerOf(req, "MCP-Protocol-Version").text;
  if (method == "initialize") {
    return headerMismatch("initialize under MCP-Protocol-Version " + version +
                          ", a revision without initialize; send server/discover");
  }
  return badEnvelope("missing _meta envelope: MCP-Protocol-Version is " + version + " but params._meta has no " +
                     kVersionKey);
}

mcpRejection batchRejection() {
  return {400, -32600, "a batch cannot hold a request of revision " + std::string(kModernVersion), nullptr};
}

std::optional<mcpRejection> checkModern(const httpRequest& req, const std::string& method, const json& params) {
  // Params that are not an object yield end(), so null params and a missing member share one
  // refusal.
  auto metaIt = params.is_object() ? params.find("_meta") : params.end();
  if (metaIt == params.end() || !metaIt->is_object() || !metaIt->contains(kVersionKey)) {
    return badEnvelope(std::string("missing _meta ") + kVersionKey);
  }
  const json& meta = *metaIt;
  const json& version = meta.at(kVersionKey);
  if (!version.is_string()) return badEnvelope(std::string("_meta ") + kVersionKey + " must be a string");
  auto caps = meta.find(kCapabilitiesKey);
  if (caps == meta.end()) return badEnvelope(std::string("missing _meta ") + kCapabilitiesKey);
  if (!caps->is_object()) return badEnvelope(std::string("_meta ") + kCapabilitiesKey + " must be an object");
  // Client info may be left out, but once given it must be complete.
  if (auto info = meta.find(kClientInfoKey); info != meta.end()) {
    auto str = [&](const char* k) { return info->is_object() && info->contains(k) && info->at(k).is_string(); };
    if (!str("name") || !str("version")) {
      return badEnvelope(std::string("_meta ") + kClientInfoKey + " must be an object with string name and version");
    }
  }
  // A reference into params, valid as long as params is not changed.
  const std::string& asked = version.get_ref<const std::string&>();

  headerValue versionHeader = headerOf(req, "MCP-Protocol-Version");
  headerValue methodHeader = headerOf(req, "Mcp-Method");
  if (auto r = disagrees(versionHeader, "MCP-Protocol-Version", asked, "the _meta version")) return r;
  if (auto r = disagrees(methodHeader, "Mcp-Method", method, "the method")) return r;

  // Headers that contradict the body have been refused by now, but absent ones have not: a request
  // for 2025-06-18 without headers gets this error, which tells the client what to ask for.
  if (asked != kModernVersion) {
    json data{{"supported", json::array({kModernVersion})}, {"requested", asked}};
    return mcpRejection{400, -32022, "Unsupported protocol version", std::move(data)};
  }

  if (!versionHeader.present) return headerMismatch("missing header MCP-Protocol-Version");
  if (!methodHeader.present) return headerMismatch("missing header Mcp-Method");
  if (method == "tools/call") {
    auto name = params.find("name");
    // A missing or non-string name is let through without requiring Mcp-Name, leaving the refusal
    // to the reading of the tool call.
    if (name != params.end() && name->is_string()) {
      headerValue nameHeader = headerOf(req, "Mcp-Name");
      if (!nameHeader.present) return headerMismatch("missing header Mcp-Name");
      if (auto r = disagrees(nameHeader, "Mcp-Name", name->get_ref<const std::string&>(), "the tool name")) return r;
    }
  }
  return std::nullopt;
}

void stampModern(json& result, const json& serverInfo) {
  if (!result.is_object()) return;
  result["resultType"] = "complete";
  // Indexing inserts null when the member is missing, so the next line handles a missing and a
  // non-object _meta alike.
  json& meta = result["_meta"];
  if (!meta.is_object()) meta = json::object();
  meta["io.modelcontextprotocol/serverInfo"] = serverInfo;
}

void stampCacheable(json& result) {
  // result must be an object or null here, as indexing any other kind by key throws.
  result["ttlMs"] = 0;
  result["cacheScope"] = "private";
}

}  // namespace dw
