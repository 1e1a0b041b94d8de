/*
 * Text helpers that work on raw bytes: UTF-8 decoding and checking, quoting, trimming, hex and
 * base64, ASCII case folding and path conversion. One decoder, decodeRune, holds the UTF-8 rules.
 * Validation, quoting, trimming and decoding to code points reach it directly or through utf8Rune,
 * so a change there shifts them all. Quoting and decoding step over a single byte when no sequence
 * starts there, so malformed input neither stops them nor swallows what follows. The functions
 * share no mutable state.
 */
#include "base/text.h"

namespace dw {
namespace {

// The sequence at s[i]: its length with its code point in cp, 0 when the bytes there start no valid sequence,
// or -1 when s ends inside one that is valid so far. The ranges of the second byte shut out overlong forms,
// surrogates and code points beyond U+10FFFF.
int decodeRune(std::string_view s, size_t i, char32_t& cp) {
  // Reads s[i] unchecked, so i must be below s.size(). cp is meaningful only when the result is
  // positive: a failed call may leave it unset or half built.
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A lone continuation byte (80 to BF), C0, C1 and F5 to FF can never lead a sequence.
    return 0;
  }
  for (int k = 1; k < n; k++) {
    // The end is tested only after the earlier bytes passed, which keeps the two failures apart:
    // E2 82 at the end gives -1, while E2 41 gives 0.
    if (i + k >= s.size()) return -1;
    unsigned char cc = s[i + k];
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  return n;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decides what quote copies unchanged. Controls, the soft hyphen, the byte order mark, line
// separators and direction marks are refused because they would be invisible or disturb the
// surrounding text.
bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0xAD || c == 0xFEFF || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

}  // namespace

// Folds "invalid" and "cut short" into 0, for callers that treat both alike. i must lie inside s.
size_t utf8Rune(std::string_view s, size_t i, char32_t& cp) {
  int n = decodeRune(s, i, cp);
  return n > 0 ? size_t(n) : 0;
}

bool utf8Truncated(std::string_view s, size_t i) {
  char32_t cp;
  return decodeRune(s, i, cp) < 0;
}

bool validUTF8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    int n = decodeRune(s, i, cp);
    if (n <= 0) return false;
    i += size_t(n);
  }
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8Rune(s, i, cp);
    if (n == 0) {
      // The raw byte is shown as \x and two digits, which keeps it distinct from a valid U+FFFD in
      // the input, copied as it stands.
      out += "\\x" + hexLower(s.substr(i, 1));
      i++;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          out.append(s.substr(i, n));
        } else if (cp < 0x80) {
          out += "\\x" + hexLower(s.substr(i, 1));
        } else {
          // The longest form, \U and eight digits, needs 11 bytes with its terminator.
          char buf[16];
          if (cp > 0xFFFF) {
            snprintf(buf, sizeof buf, "\\U%08x", unsigned(cp));
          } else {
            snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
          }
          out += buf;
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = utf8Rune(s, b, cp);
    if (n == 0 || !isSpace(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last code point.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) start--;
    char32_t cp;
    size_t n = utf8Rune(s, start, cp);
    // The sequence must end exactly at e. In "a" followed by a stray 0x80, the step back lands on
    // "a", which decodes to one byte rather than two, so trimming stops and the stray byte stays.
    if (n != e - start || !isSpace(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// n counts bytes of s. The marker comes on top, so a cut result is longer than n.
std::string outputTail(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  std::string out(kCutMarker);
  out.append(s.substr(s.size() - n));
  return out;
}

std::string hexLower(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(tab[v >> 18]);
    out.push_back(tab[(v >> 12) & 63]);
    out.push_back(tab[(v >> 6) & 63]);
    out.push_back(tab[v & 63]);
  }
  // One or two bytes remain, padded with zero bits and filled up with "=". The single byte "M"
  // (0x4D) gives v = 0x4D0000, indexes 19 and 16, hence "TQ==".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(tab[v >> 18]);
    out.push_back(tab[(v >> 12) & 63]);
    out.push_back(rest == 2 ? tab[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  // Padding is optional, but is stripped only when it completes a group of four. Elsewhere "="
  // stays and fails the alphabet test below, so "TQ==" and "TQ" decode while "TQ=" does not.
  if (text.size() % 4 == 0 && text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.size() % 4 == 0 && text.ends_with("=")) {
    text.remove_suffix(1);
  }
  // A single left-over character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) return std::nullopt;
    // Old bits may fall off the top of acc, since no more than the lowest 12 are ever needed. For
    // "TQ", acc is 19 * 64 + 16 = 1232 with 12 bits held, and 1232 >> 4 is 0x4D.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences are all 0x80 or above, so UTF-8 text outside ASCII passes
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  // Differences are gathered without an early exit, so the work depends on the length and not on
  // where the first mismatch lies. Returning inside the loop would lose that.
  for (size_t i = 0; i < a.size(); i++) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u32string decodeUTF8(std::string_view s) {
  std::u32string out;
  // Each code point consumes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8Rune(s, i, cp);
    if (n == 0) {
      // One U+FFFD per undecodable byte: a cut E2 82 yields two.
      out.push_back(0xFFFD);
      i++;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::filesystem::path pathOf(std::string_view utf8) {
  // Going through char8_t makes the path constructor read the bytes as UTF-8 on every platform,
  // where plain char would mean the native narrow encoding. utf8Of is the way back.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Of(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace dw
