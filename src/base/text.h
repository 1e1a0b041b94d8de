// Text helpers shared by every unit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dw {

// %q: s in double quotes with backslash escapes for quotes, backslashes and unprintable characters; bytes that
// are not valid UTF-8 are written as \xNN.
std::string quote(std::string_view s);

// s without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);

// "…(earlier output cut)…\n" (27 bytes) followed by the last n bytes when s is longer than n; else s whole.
inline constexpr std::string_view kCutMarker = "\xE2\x80\xA6(earlier output cut)\xE2\x80\xA6\n";
std::string outputTail(std::string_view s, size_t n);

// Two lower-case hex digits per byte, high nibble first.
std::string hexLower(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at s[i], with its code point in cp; 0 when the byte there
// starts none (a stray continuation, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
size_t utf8Rune(std::string_view s, size_t i, char32_t& cp);
// Whether s ends inside a UTF-8 sequence that starts at s[i] and is valid as far as it goes, as text cut at a
// byte count may.
bool utf8Truncated(std::string_view s, size_t i);
// Whether all of s is valid UTF-8: a sequence utf8Rune takes at every step, to the last byte.
bool validUTF8(std::string_view s);

// Standard Base64 with padding, no line breaks.
std::string base64(std::string_view bytes);
// The bytes of standard Base64 text, padded or not; nullopt for any other byte, a misplaced "=" or a length that
// no encoding has.
std::optional<std::string> unbase64(std::string_view text);

std::string lowerASCII(std::string_view s);
// Whether a and b are the same text when ASCII letters are folded to one case (header names, schemes, "UNC").
bool equalFoldASCII(std::string_view a, std::string_view b);
// Whether a and b are the same bytes, in time that depends on their lengths only: for comparing secrets.
bool sameSecret(std::string_view a, std::string_view b);

// The code points of s; each byte that is not valid UTF-8 becomes U+FFFD.
std::u32string decodeUTF8(std::string_view s);

// Paths hold UTF-8 text in the gateway; these convert without the system's narrow code page.
std::filesystem::path pathOf(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& p);

}  // namespace dw
