/*
 * Reads JSON text into a tree of jvalue and writes such a tree back as text. parseJSON runs a
 * recursive-descent parser over a view of the input: value() picks a branch by the first
 * character, array() and object() call value() again for their contents, and a failure leaves its
 * message in err_ while the callers just return false. Going out, write() walks the tree through
 * writeTo(), with quoteJSON doing the escaping. Numbers travel as text in both directions, and
 * compactJSON works on raw text without building a tree.
 */
#include "json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace standin {

jvalue jvalue::boolean(bool b) {
  jvalue v;
  v.kind_ = kind::kBool;
  v.bool_ = b;
  return v;
}

jvalue jvalue::number(double d) {
  if (!std::isfinite(d)) return jvalue();
  return numberText(formatNumber(d));
}

jvalue jvalue::numberText(std::string raw) {
  jvalue v;
  v.kind_ = kind::kNumber;
  v.text_ = std::move(raw);
  return v;
}

jvalue jvalue::string(std::string s) {
  jvalue v;
  v.kind_ = kind::kString;
  v.text_ = std::move(s);
  return v;
}

jvalue jvalue::array() {
  jvalue v;
  v.kind_ = kind::kArray;
  return v;
}

jvalue jvalue::object() {
  jvalue v;
  v.kind_ = kind::kObject;
  return v;
}

std::optional<double> jvalue::asDouble() const {
  if (kind_ != kind::kNumber) return std::nullopt;
  double d = std::strtod(text_.c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Accumulates the digits unsigned, against a limit that depends on the sign, because the negative
// side reaches one further: 9223372036854775808 is accepted only after a minus. A point or an
// exponent ends in nullopt, so 1.0 and 1e3 are not integers here although their values are.
std::optional<int64_t> jvalue::asInt64() const {
  if (kind_ != kind::kNumber || text_.empty()) return std::nullopt;
  size_t i = text_[0] == '-' ? 1 : 0;
  if (i == text_.size()) return std::nullopt;
  uint64_t limit = text_[0] == '-' ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (; i < text_.size(); ++i) {
    char c = text_[i];
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so n never passes the limit. For 9223372036854775808 without a
    // sign, n is 922337203685477580 when the last digit 8 arrives, and (limit - 8) / 10 is
    // 922337203685477579, so the number is refused.
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // 2^63 does not fit int64_t, so that one magnitude is mapped to INT64_MIN directly instead of
  // being cast and negated.
  if (text_[0] == '-') return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

const jvalue* jvalue::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

const std::string* jvalue::findString(std::string_view key) const {
  const jvalue* v = find(key);
  return v && v->isString() ? &v->text_ : nullptr;
}

// Turns the value into an object if it was something else, so a default-constructed null can be
// filled directly. The reference points into the member vector, and a later set() or append() that
// adds a member may reallocate it, so use it before adding more.
jvalue& jvalue::set(std::string key, jvalue v) {
  kind_ = kind::kObject;
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  }
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

void jvalue::append(std::string key, jvalue v) {
  kind_ = kind::kObject;
  members_.emplace_back(std::move(key), std::move(v));
}

jvalue& jvalue::push(jvalue v) {
  kind_ = kind::kArray;
  items_.push_back(std::move(v));
  return items_.back();
}

std::string jvalue::write(int indent) const {
  std::string out;
  writeTo(out, indent, 0);
  return out;
}

void jvalue::writeTo(std::string& out, int indent, int level) const {
  auto newline = [&](int lvl) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * lvl), ' ');
  };
  switch (kind_) {
    case kind::kNull:
      out += "null";
      break;
    case kind::kBool:
      out += bool_ ? "true" : "false";
      break;
    case kind::kNumber:
      out += text_;
      break;
    case kind::kString:
      out += quoteJSON(text_);
      break;
    case kind::kArray:
      if (items_.empty()) {
        out += "[]";
        break;
      }
      // Takes this short form only when indenting; an array with even one item of another kind
      // falls through to one item per line. The items' text is copied directly, since a number
      // holds its final form there.
      if (indent > 0 && std::all_of(items_.begin(), items_.end(), [](const jvalue& v) { return v.isNumber(); })) {
        // Coordinates read better on one line: [10, 20].
        out += '[';
        for (size_t i = 0; i < items_.size(); ++i) out += (i ? ", " : "") + items_[i].text_;
        out += ']';
        break;
      }
      out += '[';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ',';
        newline(level + 1);
        items_[i].writeTo(out, indent, level + 1);
      }
      newline(level);
      out += ']';
      break;
    case kind::kObject:
      if (members_.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ',';
        newline(level + 1);
        out += quoteJSON(members_[i].first);
        out += indent > 0 ? ": " : ":";
        members_[i].second.writeTo(out, indent, level + 1);
      }
      newline(level);
      out += '}';
      break;
  }
}

namespace {

// Bounds the recursion of value(), so deeply nested input ends in an error rather than in an
// exhausted stack. The outermost value has depth 0 and the test is for more than 512, so 513
// arrays inside one another still parse and 514 do not.
constexpr int kMaxDepth = 512;

// Encodes one code point in one to four bytes, choosing the length by range. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. Surrogates are not
// checked here; string() has replaced or combined them before the call.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Single-use reader over text it does not own, so the text must outlive the run. pos_ is the next
// unread byte and does not go past the end, which keeps substr(pos_, ...) from throwing. On
// success each reading method leaves pos_ just after what it consumed.
class parser {
 public:
  explicit parser(std::string_view text) : s_(text) {}

  std::expected<jvalue, std::string> run() {
    jvalue v;
    if (!value(v, 0)) return std::unexpected(err_);
    skipSpace();
    // Without this check the first value would be accepted and the rest ignored, as in {} {} or
    // 01, where number() stops after the 0.
    if (pos_ != s_.size()) return std::unexpected(fail("unexpected text after the value"));
    return v;
  }

 private:
  // Records pos_ as it stands, so call it before moving on. [1,] gives "bad JSON at byte 3:
  // expected a value", since the closing bracket is taken for the start of a number.
  std::string fail(const char* what) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "bad JSON at byte %zu: %s", pos_, what);
    err_ = buf;
    return err_;
  }

  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) {
      fail("unknown literal");
      return false;
    }
    pos_ += word.size();
    return true;
  }

  bool value(jvalue& out, int depth) {
    if (depth > kMaxDepth) {
      fail("nested too deeply");
      return false;
    }
    skipSpace();
    if (pos_ >= s_.size()) {
      fail("unexpected end");
      return false;
    }
    size_t begin = pos_;
    bool ok = true;
    char c = s_[pos_];
    if (c == '{') {
      ok = object(out, depth);
    } else if (c == '[') {
      ok = array(out, depth);
    } else if (c == '"') {
      std::string str;
      ok = string(str);
      if (ok) out = jvalue::string(std::move(str));
    } else if (c == 't') {
      ok = literal("true");
      if (ok) out = jvalue::boolean(true);
    } else if (c == 'f') {
      ok = literal("false");
      if (ok) out = jvalue::boolean(false);
    } else if (c == 'n') {
      ok = literal("null");
      if (ok) out = jvalue();
    } else {
      ok = number(out);
    }
    if (!ok) return false;
    // The span is stored last because the branches above assign a whole new jvalue to out, which
    // would reset it to 0. begin was taken after the leading white space, so the span covers
    // exactly the value's own text.
    out.rawBegin = begin;
    out.rawEnd = pos_;
    return true;
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(jvalue& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      fail("expected a value");
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) {
        fail("expected digits after the decimal point");
        return false;
      }
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) {
        fail("expected digits in the exponent");
        return false;
      }
    }
    out = jvalue::numberText(std::string(s_.substr(start, pos_ - start)));
    return true;
  }

  bool hex4(uint32_t& cp) {
    if (pos_ + 4 > s_.size()) {
      fail("short \\u escape");
      return false;
    }
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9')
        cp |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f')
        cp |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        cp |= static_cast<uint32_t>(h - 'A' + 10);
      else {
        fail("bad \\u escape");
        return false;
      }
    }
    return true;
  }

  // Starts on the opening quote and ends after the closing one. Plain stretches are copied in one
  // go; the loop then handles the one byte that stopped the run: a quote, a backslash or a raw
  // control character. Bytes from 0x80 up pass through unchecked, and quoteJSON deals with bad
  // UTF-8 when writing.
  bool string(std::string& out) {
    ++pos_;
    while (true) {
      size_t run = pos_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20) ++run;
      out.append(s_.substr(pos_, run - pos_));
      pos_ = run;
      if (pos_ >= s_.size()) {
        fail("unterminated string");
        return false;
      }
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        fail("control character in string");
        return false;
      }
      if (++pos_ >= s_.size()) {
        fail("unterminated string");
        return false;
      }
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          fail("bad escape");
          return false;
      }
    }
  }

  bool array(jvalue& out, int depth) {
    ++pos_;
    out = jvalue::array();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      jvalue item;
      if (!value(item, depth + 1)) return false;
      out.push(std::move(item));
      skipSpace();
      if (pos_ >= s_.size()) {
        fail("unterminated array");
        return false;
      }
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      fail("expected , or ] in array");
      return false;
    }
  }

  bool object(jvalue& out, int depth) {
    ++pos_;
    out = jvalue::object();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("expected a member name");
        return false;
      }
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        fail("expected : after a member name");
        return false;
      }
      ++pos_;
      jvalue item;
      if (!value(item, depth + 1)) return false;
      // Keep every member in order; find() takes the last of a repeated name.
      out.append(std::move(key), std::move(item));
      skipSpace();
      if (pos_ >= s_.size()) {
        fail("unterminated object");
        return false;
      }
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      fail("expected , or } in object");
      return false;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string err_;
};

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects what has the right bit pattern but no valid meaning: overlong forms such as E0 80 80,
  // surrogates such as ED A0 80 (0xD800), and F4 90 80 80, which works out to 0x110000.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return n;
}

}  // namespace

std::expected<jvalue, std::string> parseJSON(std::string_view text) { return parser(text).run(); }

std::string quoteJSON(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(s, i);
      if (n == 0) {
        // One replacement per bad byte, then the scan resumes at the next one, so a valid
        // character right after a broken sequence survives.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// Tries growing precision until strtod gives back the same double; 17 significant digits are
// enough for any, so the loop ends with an exact text. 0.1 stops at precision 1, 1.0/3 at 16. Zero
// is caught first so that -0 does not print as "-0".
std::string formatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return "0";
  char buf[40];
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

std::string compactJSON(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (inString) {
      out += c;
      // Copies the escaped character together with its backslash, or the \" in "a\" b" would look
      // like the end of the string and the space after it would be lost.
      if (c == '\\' && i + 1 < raw.size()) {
        out += raw[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

}  // namespace standin
