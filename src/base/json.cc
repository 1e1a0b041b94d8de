#include "base/json.h"

#include "base/text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dw {
namespace {

void appendEscaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp;
      size_t n = utf8Rune(s, i, cp);
      if (n == 0) {
        out += "\\ufffd";
        i++;
        continue;
      }
      if (n == 3 && c == 0xE2 && (unsigned char)s[i + 1] == 0x80 &&
          ((unsigned char)s[i + 2] == 0xA8 || (unsigned char)s[i + 2] == 0xA9)) {
        out += (unsigned char)s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00" + hexLower(s.substr(i, 1));
        } else {
          out.push_back(char(c));
        }
    }
    i++;
  }
  out.push_back('"');
}

template <class J>
void write(std::string& out, const J& v, bool indent, int depth) {
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(size_t(d) * 2, ' ');
  };
  switch (v.type()) {
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(depth + 1);
        appendEscaped(out, it.key());
        out += indent ? ": " : ":";
        write(out, it.value(), indent, depth + 1);
      }
      if (indent) newline(depth);
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(depth + 1);
        write(out, e, indent, depth + 1);
      }
      if (indent) newline(depth);
      out.push_back(']');
      return;
    }
    case J::value_t::string:
      appendEscaped(out, v.template get_ref<const std::string&>());
      return;
    case J::value_t::binary:
      out += "null";
      return;
    default:
      out += v.dump();
  }
}

size_t skipWS(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  return i;
}

size_t skipString(std::string_view s, size_t i) {
  for (i++; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the value that starts at s[i]; s is known to be valid JSON.
size_t skipValue(std::string_view s, size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') depth++;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      i++;
    }
    return s.size();
  }
  while (i < s.size() && !strchr(",}] \t\r\n", s[i])) i++;
  return i;
}

// The value of a JSON string (quotes included) from valid JSON: its bytes as they stand when it has no escape,
// which is the common case and needs no parser.
std::string plainString(std::string_view quoted) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  return json::parse(quoted).get<std::string>();
}

bool asciiIEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// The parser takes a NUL byte for the end of the text, so "{}" followed by a NUL and anything at all would read as
// valid; no JSON text holds one.
result<void> refuseNul(std::string_view text) {
  size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  return fail("syntax error: NUL byte at offset " + std::to_string(at));
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the \u escape at s[i] (the backslash), or -1.
long unitAt(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; k++) {
    if (!hexDigit(s[k])) return -1;
  }
  return std::stol(std::string(s.substr(i + 2, 4)), nullptr, 16);
}

// Moves i past the string that starts at s[i]; false when it is no valid JSON string: a control character,
// a bad escape, a lone surrogate or bytes that are not UTF-8 (RFC 3629 ranges), as the parser refuses them.
bool validString(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return false;
  for (size_t k = i + 1; k < s.size();) {
    unsigned char c = s[k];
    if (c == '"') {
      i = k + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (k + 1 >= s.size()) return false;
      char e = s[k + 1];
      if (e != 'u') {
        if (!strchr("\"\\/bfnrt", e) || e == 0) return false;
        k += 2;
        continue;
      }
      long u = unitAt(s, k);
      if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
      k += 6;
      if (u >= 0xD800 && u <= 0xDBFF) {
        long low = unitAt(s, k);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        k += 6;
      }
      continue;
    }
    if (c < 0x80) {
      k++;
      continue;
    }
    char32_t cp;
    size_t n = utf8Rune(s, k, cp);
    if (n == 0) return false;
    k += n;
  }
  return false;
}

// Moves i past the number, literal or string at s[i]; false when there is none. Any number the grammar allows
// passes; big is set when one is not finite as a double once it is too long for a 64-bit integer, which the
// parser refuses.
bool validScalar(std::string_view s, size_t& i, bool& big) {
  if (i >= s.size()) return false;
  if (s[i] == '"') return validString(s, i);
  for (std::string_view lit : {"true", "false", "null"}) {
    if (s.substr(i, lit.size()) == lit) {
      i += lit.size();
      return true;
    }
  }
  auto digits = [&](size_t& k) {
    size_t from = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') k++;
    return k - from;
  };
  size_t k = i;
  if (k < s.size() && s[k] == '-') k++;
  size_t intDigits = 0;
  if (k < s.size() && s[k] == '0') {
    k++;
    intDigits = 1;
  } else if ((intDigits = digits(k)) == 0) {
    return false;
  }
  bool plain = true;
  if (k < s.size() && s[k] == '.') {
    k++;
    if (digits(k) == 0) return false;
    plain = false;
  }
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    k++;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) k++;
    if (digits(k) == 0) return false;
    plain = false;
  }
  if (!plain || intDigits > 18) {
    double v = std::strtod(std::string(s.substr(i, k - i)).c_str(), nullptr);
    if (!std::isfinite(v)) big = true;
  }
  i = k;
  return true;
}

// True when text is one JSON value with optional white space around it, as the grammar has it; big as for
// validScalar. Walks it once with a stack of the open containers, so any depth is safe.
bool walkJSON(std::string_view s, bool& big) {
  std::vector<char> open;
  size_t i = skipWS(s, 0);
  // After "{" or ",": a key, its colon, and white space up to the value.
  auto key = [&] {
    if (!validString(s, i)) return false;
    i = skipWS(s, i);
    if (i >= s.size() || s[i] != ':') return false;
    i = skipWS(s, i + 1);
    return true;
  };
  for (;;) {
    // A value starts at i.
    bool closed = false;
    if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
      char c = s[i];
      i = skipWS(s, i + 1);
      if (i < s.size() && s[i] == (c == '{' ? '}' : ']')) {
        i++;
        closed = true;
      } else {
        open.push_back(c);
        if (c == '{' && !key()) return false;
        continue;
      }
    }
    if (!closed && !validScalar(s, i, big)) return false;
    // The value ended: close containers until one goes on with ",".
    for (;;) {
      i = skipWS(s, i);
      if (open.empty()) return i == s.size();
      if (i >= s.size()) return false;
      char end = open.back() == '{' ? '}' : ']';
      if (s[i] == end) {
        open.pop_back();
        i++;
        continue;
      }
      if (s[i] != ',') return false;
      i = skipWS(s, i + 1);
      if (open.back() == '{' && !key()) return false;
      break;
    }
  }
}

// The parser's error for text it refuses.
error parserError(std::string_view text) {
  auto parsed = parseJSON(text);
  return parsed ? error::plain("invalid JSON") : parsed.error();
}

// Succeeds when text is valid JSON for readers that keep values as written: big tells whether it holds a number
// that the parser refuses, so that what builds values from it can refuse in turn.
result<void> checkValid(std::string_view text, bool& big) {
  big = false;
  if (auto ok = refuseNul(text); !ok) return ok;
  // The parser has the last word: it is asked only when the quick walk finds fault.
  if (walkJSON(text, big)) return {};
  big = false;
  if (json::accept(text)) return {};
  return std::unexpected(parserError(text));
}

// typeName of the value that valid text holds, read from its first byte: the parser would refuse a number too
// large for a double. Text that starts otherwise (a byte order mark) is one the parser took.
const char* typeOfValid(std::string_view text) {
  size_t i = skipWS(text, 0);
  if (i < text.size()) {
    switch (text[i]) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "bool";
      case 'n':
        return "null";
      case '-':
        return "number";
      default:
        if (text[i] >= '0' && text[i] <= '9') return "number";
    }
  }
  return typeName(json::parse(text));
}

result<std::vector<rawMember>> rawMembers(std::string_view text, bool& big) {
  if (auto ok = checkValid(text, big); !ok) return std::unexpected(ok.error());
  size_t i = skipWS(text, 0);
  if (text[i] != '{') return fail(std::string("cannot decode ") + typeOfValid(text) + " into an object");
  std::vector<rawMember> members;
  i = skipWS(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    size_t keyEnd = skipString(text, i);
    std::string key = plainString(text.substr(i, keyEnd - i));
    i = skipWS(text, keyEnd);
    i = skipWS(text, i + 1);  // the colon
    size_t end = skipValue(text, i);
    members.push_back({std::move(key), text.substr(i, end - i)});
    i = skipWS(text, end);
    if (i < text.size() && text[i] == ',') i = skipWS(text, i + 1);
  }
  return members;
}

// The field that takes the member named key: exactly, else without regard to ASCII case; nullptr for none.
const field* fieldFor(std::span<const field> fields, std::string_view key) {
  for (const field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const field& f : fields) {
    if (asciiIEqual(f.key, key)) return &f;
  }
  return nullptr;
}

// True when the member's value goes to f as a value built by the parser (a string field takes a string as it
// stands).
bool builds(const field& f, std::string_view raw) {
  if (std::holds_alternative<rawText*>(f.target)) return false;
  return !(std::holds_alternative<std::string*>(f.target) && raw.starts_with('"'));
}

}  // namespace

bool validJSON(std::string_view text) {
  bool big = false;
  return walkJSON(text, big) && !big;
}

bool validRawJSON(std::string_view text) {
  bool big = false;
  return walkJSON(text, big);
}

std::string writeJSON(const json& v, bool indent) {
  std::string out;
  write(out, v, indent, 0);
  return out;
}

std::string writeJSON(const ojson& v, bool indent) {
  std::string out;
  write(out, v, indent, 0);
  return out;
}

std::string quoteJSON(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

result<void> checkNesting(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') {
      i = skipString(text, i) - 1;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return fail("JSON nested deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return {};
}

result<json> parseJSON(std::string_view text) {
  if (auto ok = refuseNul(text); !ok) return std::unexpected(ok.error());
  if (auto ok = checkNesting(text); !ok) return std::unexpected(ok.error());
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

const char* typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

result<std::vector<rawMember>> rawObject(std::string_view text) {
  bool big = false;
  return rawMembers(text, big);
}

result<std::vector<std::string_view>> rawArray(std::string_view text) {
  bool big = false;
  if (auto ok = checkValid(text, big); !ok) return std::unexpected(ok.error());
  size_t i = skipWS(text, 0);
  if (text[i] != '[') return fail(std::string("cannot decode ") + typeOfValid(text) + " into an array");
  std::vector<std::string_view> elems;
  i = skipWS(text, i + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = skipValue(text, i);
    elems.push_back(text.substr(i, end - i));
    i = skipWS(text, end);
    if (i < text.size() && text[i] == ',') i = skipWS(text, i + 1);
  }
  return elems;
}

std::string compactRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      i++;
      continue;
    }
    if (c != '"') {
      out.push_back(c);
      i++;
      continue;
    }
    // Copy the string as written, escaping only what the gateway always escapes.
    size_t end = skipString(raw, i);
    for (size_t k = i; k < end; k++) {
      unsigned char b = raw[k];
      if (b == '\\') {
        out.push_back(raw[k]);
        out.push_back(raw[++k]);
      } else if (b == '<') {
        out += "\\u003c";
      } else if (b == '>') {
        out += "\\u003e";
      } else if (b == '&') {
        out += "\\u0026";
      } else if (b == 0xE2 && k + 2 < end && (unsigned char)raw[k + 1] == 0x80 &&
                 ((unsigned char)raw[k + 2] == 0xA8 || (unsigned char)raw[k + 2] == 0xA9)) {
        out += (unsigned char)raw[k + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        k += 2;
      } else {
        out.push_back(char(b));
      }
    }
    i = end;
  }
  return out;
}

result<void> decodeRecord(std::string_view text, std::span<const field> fields) {
  bool big = false;
  auto members = rawMembers(text, big);
  if (!members) {
    if (checkValid(text, big)) return fail("cannot decode " + std::string(typeOfValid(text)) + " into a record");
    return std::unexpected(members.error());
  }
  if (big) {
    // A number the parser refuses may stand where nothing is built from it; where a value is built, the text
    // fails as a whole, before any member applies, as any text the parser refuses does.
    for (const rawMember& m : *members) {
      const field* f = fieldFor(fields, m.key);
      if (f && builds(*f, m.raw) && !validJSON(m.raw) && !json::accept(m.raw)) {
        return std::unexpected(parserError(text));
      }
    }
  }
  std::optional<error> firstErr;
  for (const rawMember& m : *members) {
    const field* f = fieldFor(fields, m.key);
    if (!f) continue;
    if (auto* raw = std::get_if<rawText*>(&f->target)) {
      (*raw)->present = true;
      (*raw)->text = std::string(m.raw);
      continue;
    }
    if (auto* s = std::get_if<std::string*>(&f->target); s && m.raw.starts_with('"')) {
      **s = plainString(m.raw);
      continue;
    }
    if (auto ok = checkNesting(m.raw); !ok) return ok;
    json v = json::parse(m.raw);
    if (auto* any = std::get_if<json*>(&f->target)) {
      **any = std::move(v);
      continue;
    }
    if (v.is_null()) continue;
    auto mismatch = [&](const char* want) {
      if (!firstErr) {
        firstErr = error::plain("cannot decode " + std::string(typeName(v)) + " " + std::string(m.raw.substr(0, 40)) +
                                " into \"" + std::string(f->key) + "\" of type " + want);
      }
    };
    if (auto* s = std::get_if<std::string*>(&f->target)) {
      if (v.is_string()) {
        **s = v.get<std::string>();
      } else {
        mismatch("string");
      }
    } else if (auto* n = std::get_if<int64_t*>(&f->target)) {
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        **n = v.get<int64_t>();
      } else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
        **n = int64_t(v.get<uint64_t>());
      } else {
        mismatch("int64");
      }
    } else if (auto* b = std::get_if<bool*>(&f->target)) {
      if (v.is_boolean()) {
        **b = v.get<bool>();
      } else {
        mismatch("bool");
      }
    }
  }
  if (firstErr) return std::unexpected(*firstErr);
  return {};
}

}  // namespace dw
