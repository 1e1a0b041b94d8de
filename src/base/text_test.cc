#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace dw {
namespace {

TEST(quoteTest, escapesLikePercentQ) {
  struct tc {
    std::string in;
    const char* want;
  } cases[] = {
      {"plate-01", R"("plate-01")"},       {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"}, {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  {"bad\xff", R"("bad\xff")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const tc& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(trimSpaceTest, removesUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trimSpace("x\xA0"), "x\xA0");  // a lone byte is not white space
}

TEST(utf8RuneTest, takesWellFormedSequencesOnly) {
  struct tc {
    const char* in;
    size_t len;
    char32_t cp;     // when len > 0
    bool truncated;  // the text ends inside a sequence that is valid so far
  } cases[] = {
      {"A", 1, 0x41, false},
      {"\xC2\x80", 2, 0x80, false},
      {"\xC1\xBF", 0, 0, false},  // overlong
      {"\xE0\x9F\xBF", 0, 0, false},
      {"\xE0\xA0\x80", 3, 0x800, false},
      {"\xED\x9F\xBF", 3, 0xD7FF, false},
      {"\xED\xA0\x80", 0, 0, false},  // surrogate
      {"\xF0\x8F\xBF\xBF", 0, 0, false},
      {"\xF0\x90\x80\x80", 4, 0x10000, false},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, false},
      {"\xF4\x90\x80\x80", 0, 0, false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, false},
      {"\x80", 0, 0, false},  // stray continuation
      {"\xE2\x28\xA1", 0, 0, false},
      {"\xC3", 0, 0, true},
      {"\xE2\x82", 0, 0, true},
      {"\xF0\x90\x80", 0, 0, true},
      {"\xE0\x80", 0, 0, false},  // cut, but overlong already
      {"\xED\xA0", 0, 0, false},
  };
  for (const tc& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8Rune(c.in, 0, cp), c.len) << quote(c.in);
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp) << quote(c.in);
    }
    EXPECT_EQ(utf8Truncated(c.in, 0), c.truncated) << quote(c.in);
    // Whole texts: each case alone, and between ASCII on both sides.
    bool whole = c.len == std::strlen(c.in);
    EXPECT_EQ(validUTF8(c.in), whole) << quote(c.in);
    EXPECT_EQ(validUTF8("a" + std::string(c.in) + "b"), whole) << quote(c.in);
  }
  EXPECT_TRUE(validUTF8(""));
}

TEST(equalFoldASCIITest, foldsASCIILettersOnly) {
  struct tc {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"UNC", "unc", true},
      {"", "", true},
      {"bytes", "byte", false},
      {"[", "{", false},  // 32 apart, but not letters
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: beyond ASCII nothing folds
  };
  for (const tc& c : cases) EXPECT_EQ(equalFoldASCII(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(outputTailTest, cutsByBytesBehindTheMarker) {
  EXPECT_EQ(kCutMarker.size(), 27u);
  EXPECT_EQ(outputTail("abcdef", 6), "abcdef");
  EXPECT_EQ(outputTail("abcdef", 4), std::string(kCutMarker) + "cdef");
  EXPECT_EQ(outputTail("", 0), "");
}

TEST(base64Test, padsStandardAlphabet) {
  struct tc {
    const char* in;
    const char* want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const tc& c : cases) EXPECT_EQ(base64(c.in), c.want);
}

TEST(base64Test, decodesPaddedOrNotAndRefusesTheRest) {
  struct tc {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/8=", "\xfb\xff"},
      {"w6k=", "\xc3\xa9"},
      {"Zg=", std::nullopt},
      {"Z", std::nullopt},
      {"Zm9v=A==", std::nullopt},
      {"Z=g=", std::nullopt},
      {"Zm9 ", std::nullopt},
      {"Zm-_", std::nullopt},
      {"====", std::nullopt},
  };
  for (const tc& c : cases) EXPECT_EQ(unbase64(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dw
