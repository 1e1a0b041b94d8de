#include "base/json.h"

#include <gtest/gtest.h>

#include <random>

namespace dw {
namespace {

TEST(writeJSONTest, escapesByTheGatewayRules) {
  struct tc {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"quote \" back \\", R"("quote \" back \\")"},
      {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xE2\x80\xA8 \xE2\x80\xA9", R"("\u2028 \u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // One replacement per byte that is not valid UTF-8: a lone continuation, a cut sequence, an overlong
      // form and an encoded surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\x7f", "\"\x7f\""},
  };
  for (const tc& c : cases) EXPECT_EQ(writeJSON(json(c.in)), c.want) << c.in;
}

TEST(writeJSONTest, sortsMapsKeepsRecordsAndIndents) {
  json m = {{"b", 1}, {"a", json::array({1, "x"})}, {"B", json::object()}, {"c", json::array()}};
  EXPECT_EQ(writeJSON(m), R"({"B":{},"a":[1,"x"],"b":1,"c":[]})");
  ojson r;
  r["job"] = "j";
  r["files"] = 2;
  r["a"] = nullptr;
  EXPECT_EQ(writeJSON(r, true), "{\n  \"job\": \"j\",\n  \"files\": 2,\n  \"a\": null\n}");
  EXPECT_EQ(writeJSON(json{{"x", json{{"y", 1.5}}}}, true), "{\n  \"x\": {\n    \"y\": 1.5\n  }\n}");
}

TEST(rawJSONTest, keepsValuesAsWritten) {
  auto m = rawObject(R"( {"id": 1.0, "s": "a\u0041", "o": { "k" : [1, 2] }, "n": null} )");
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)[0].key, "id");
  EXPECT_EQ((*m)[0].raw, "1.0");
  EXPECT_EQ((*m)[1].raw, R"("a\u0041")");
  EXPECT_EQ(compactRaw((*m)[2].raw), R"({"k":[1,2]})");
  EXPECT_EQ((*m)[3].raw, "null");
  EXPECT_EQ(compactRaw(R"(" a<b> & ")"), R"(" a\u003cb\u003e \u0026 ")");

  auto a = rawArray(R"([1, {"a":2} ,"x", null])");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 4u);
  EXPECT_EQ((*a)[1], R"({"a":2})");

  for (const char* bad : {"", "[1,", "{\"a\":1} x", "{\"a\"}", "nul"}) EXPECT_FALSE(rawObject(bad)) << bad;
  EXPECT_FALSE(rawObject("[1]"));
  EXPECT_FALSE(rawArray("{}"));

  // Nothing may follow a value, not even behind a NUL byte, which the parser would take for the end of the text.
  for (std::string_view bad : {std::string_view("{}\0x", 4), std::string_view("[1]\0[\"\\", 7),
                               std::string_view("3\0", 2), std::string_view("{\"a\":\"\0\"}", 9)}) {
    EXPECT_FALSE(parseJSON(bad)) << bad;
    EXPECT_FALSE(rawObject(bad)) << bad;
    EXPECT_FALSE(rawArray(bad)) << bad;
    rawText raw;
    const field fields[] = {{"a", &raw}};
    auto got = decodeRecord(bad, fields);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text().find("cannot decode"), std::string::npos) << got.error().text();
  }
}

TEST(decodeRecordTest, matchesExactlyThenWithoutCaseInDocumentOrder) {
  struct rec {
    std::string Method;
    int64_t N = 0;
    rawText ID;
  };
  auto decode = [](std::string_view text, rec& r) {
    field fields[] = {{"method", &r.Method}, {"n", &r.N}, {"id", &r.ID}};
    return decodeRecord(text, fields);
  };
  rec r;
  ASSERT_TRUE(decode(R"({"METHOD":"ping","ID":1,"other":true})", r));
  EXPECT_EQ(r.Method, "ping");
  EXPECT_TRUE(r.ID.present);
  EXPECT_EQ(r.ID.text, "1");

  rec last;
  ASSERT_TRUE(decode(R"({"method":"a","Method":"b"})", last));
  EXPECT_EQ(last.Method, "b");

  // Escapes in keys and in string values are decoded; plain ones are taken as they stand.
  rec escaped;
  ASSERT_TRUE(decode(R"({"me\u0074hod":"a\"b\u00e9 \/"})", escaped));
  EXPECT_EQ(escaped.Method, "a\"b\xc3\xa9 /");
  rec plain;
  ASSERT_TRUE(decode("{\"method\":\"\xc3\xa9 <&>\"}", plain));
  EXPECT_EQ(plain.Method, "\xc3\xa9 <&>");

  rec nul;
  nul.Method = "kept";
  ASSERT_TRUE(decode(R"({"method":null})", nul));
  EXPECT_EQ(nul.Method, "kept");

  // A wrong type fails the decoding but leaves the other members applied.
  rec partial;
  auto bad = decode(R"({"n":"text","method":"x"})", partial);
  EXPECT_FALSE(bad);
  EXPECT_EQ(partial.Method, "x");

  rec frac;
  EXPECT_FALSE(decode(R"({"n":1.5})", frac));
  EXPECT_FALSE(decode(R"({"n":1e2})", frac));
  EXPECT_FALSE(decode("[]", frac));
  EXPECT_FALSE(decode("{", frac));
  rec big;
  ASSERT_TRUE(decode(R"({"n":9223372036854775807})", big));
  EXPECT_EQ(big.N, INT64_MAX);
  EXPECT_FALSE(decode(R"({"n":9223372036854775808})", big));
}

TEST(validJSONTest, agreesWithTheParser) {
  struct tc {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"cad_echo","arguments":{"x":[1,-2.5e3,true,null]}}})",
       true},
      {" [ ] ", true},
      {"{}", true},
      {"\"\\u00e9\\ud83d\\ude00\\/\\b\"", true},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"0", true},
      {"-0.0e-0", true},
      {"18446744073709551616", true},  // too long for 64 bits, still a finite double
      {"1e308", true},
      {"1e309", false},
      {"-" + std::string(400, '9'), false},
      {"", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e+", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"{} {}", false},
      {"[", false},
      {"]", false},
      {"tru", false},
      {"nulll", false},
      {"\"\\ud800\"", false},         // a high surrogate alone
      {"\"\\udc00\"", false},         // a low surrogate first
      {"\"\\ud800\\u0041\"", false},  // a high surrogate before no low one
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"a\tb\"", false},              // a control character as such
      {"\"\xc0\xaf\"", false},          // an overlong form
      {"\"\xed\xa0\x80\"", false},      // a surrogate in UTF-8
      {"\"\xf4\x90\x80\x80\"", false},  // beyond U+10FFFF
      {"\"\xe2\x82\"", false},          // cut short
      {"\"abc", false},
      {std::string("[1]\0", 4), false},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(validJSON(c.text), c.ok) << c.text;
    if (c.text.find('\0') == std::string::npos) {
      EXPECT_EQ(json::accept(c.text), c.ok) << "the parser differs on " << c.text;
    }
  }
  // Mutations of valid messages: wherever the quick walk says yes, the parser must too.
  const std::string seeds[] = {
      R"({"a":[1,2.5,{"b":"c\u00e9"}],"d":true,"e":null,"f":-0.1e+2})",
      "[\"\xc3\xa9\xf0\x9f\x98\x80\",\"\\ud83d\\ude00\",[[[]]],{}]",
  };
  const std::string alphabet = "{}[]:,\"\\ 0123456789.eE+-tfnrulasu\x80\xbf\xc3\xed\xf0\x1f";
  std::mt19937 rng(20261220);
  int agreedYes = 0;
  for (int n = 0; n < 20000; n++) {
    std::string t = seeds[n % 2];
    for (int edits = 1 + int(rng() % 3); edits > 0; edits--) {
      size_t at = rng() % (t.size() + 1);
      switch (rng() % 3) {
        case 0:
          t.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (at < t.size()) t.erase(at, 1);
          break;
        default:
          if (at < t.size()) t[at] = alphabet[rng() % alphabet.size()];
      }
    }
    if (t.find('\0') != std::string::npos) continue;
    bool quick = validJSON(t);
    if (quick) agreedYes++;
    if (quick) {
      EXPECT_TRUE(json::accept(t)) << "taken by the walk, refused by the parser: " << t;
    } else {
      EXPECT_FALSE(json::accept(t)) << "refused by the walk, taken by the parser: " << t;
    }
  }
  EXPECT_GT(agreedYes, 100);  // the mutations leave enough valid texts to compare
}

// The grammar allows a number of any size; text kept as written keeps it, a value built from it refuses it as the
// parser does.
TEST(rawJSONTest, numbersOfAnySizeStayRawAndAreRefusedWhereValuesAreBuilt) {
  const std::string digits400 = "9" + std::string(399, '0');
  for (std::string n : {std::string("1e400"), std::string("-1e400"), std::string("1E+400"), std::string("1.5e309"),
                        digits400, "-" + digits400, digits400 + ".5"}) {
    EXPECT_FALSE(validJSON(n)) << n;
    EXPECT_FALSE(json::accept(n)) << n;
    EXPECT_TRUE(validRawJSON(n)) << n;
    EXPECT_TRUE(validRawJSON("[" + n + ",{\"a\":" + n + "}]")) << n;

    std::string text = "{\"id\": " + n + " , \"list\":[ " + n + " ], \"s\":\"kept\"}";
    auto members = rawObject(text);
    ASSERT_TRUE(members) << members.error().text();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].raw, n);
    EXPECT_EQ(compactRaw((*members)[1].raw), "[" + n + "]");
    std::string array = "[" + n + ", {\"a\": " + n + "}]";
    auto elems = rawArray(array);
    ASSERT_TRUE(elems) << n;
    ASSERT_EQ(elems->size(), 2u);
    EXPECT_EQ((*elems)[0], n);

    // What is not an object or an array says so, as for any number.
    ASSERT_FALSE(rawObject(n));
    EXPECT_EQ(rawObject(n).error().text(), "cannot decode number into an object");
    ASSERT_FALSE(rawObject("[" + n + "]"));
    EXPECT_EQ(rawObject("[" + n + "]").error().text(), "cannot decode array into an object");
    ASSERT_FALSE(rawArray(" " + n));
    EXPECT_EQ(rawArray(" " + n).error().text(), "cannot decode number into an array");
    rawText id;
    const field idOnly[] = {{"id", &id}};
    ASSERT_FALSE(decodeRecord(n, idOnly));
    EXPECT_EQ(decodeRecord(n, idOnly).error().text(), "cannot decode number into a record");

    // Raw fields and members no field takes accept it.
    std::string s;
    const field rawAndString[] = {{"id", &id}, {"list", &id}, {"s", &s}};
    id = {};
    ASSERT_TRUE(decodeRecord(text, rawAndString)) << n;
    EXPECT_EQ(compactRaw(id.text), "[" + n + "]");
    EXPECT_EQ(s, "kept");
    id = {};
    s.clear();
    ASSERT_TRUE(decodeRecord(text, std::span(rawAndString).first(1)));
    EXPECT_EQ(id.text, n);

    // A field that builds a value refuses it with the parser's error, before any member is applied.
    int64_t num = 7;
    bool flag = false;
    json any;
    std::string str = "before";
    std::vector<std::vector<field>> built = {{{"s", &str}, {"id", &num}},
                                             {{"s", &str}, {"ID", &flag}},
                                             {{"s", &str}, {"list", &any}},
                                             {{"s", &str}, {"Id", &str}}};
    std::string want = parseJSON(text).error().text();
    EXPECT_NE(want.find("number overflow"), std::string::npos) << want;
    for (const auto& fields : built) {
      auto got = decodeRecord(text, fields);
      ASSERT_FALSE(got) << n << " into " << fields[1].key;
      EXPECT_EQ(got.error().text(), want);
      EXPECT_EQ(str, "before");
      EXPECT_EQ(num, 7);
      EXPECT_TRUE(any.is_null());
    }
  }
  // Numbers that fit are read as before; the grammar still holds for any size.
  for (const char* fits : {"1.5e308", "1e-400", "18446744073709551616", "-0.0e-0"}) {
    EXPECT_TRUE(validJSON(fits)) << fits;
    EXPECT_TRUE(validRawJSON(fits)) << fits;
  }
  for (const char* bad : {"01e400", "1.e400", ".5e400", "1e", "1e+", "+1e400", "1e400.5", "--1", "0x10", "Infinity",
                          "-Infinity", "NaN", "1e400 1", "[1e400,]", "{\"a\":1e400"}) {
    EXPECT_FALSE(validRawJSON(bad)) << bad;
    EXPECT_FALSE(rawArray(std::string("[") + bad + "]")) << bad;
  }
}

TEST(checkNestingTest, refusesWhatNestsDeeperThanTheLimit) {
  auto nested = [](int levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  const std::string tooDeep = "JSON nested deeper than 256 levels";
  struct tc {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(256), true},
      {nested(257), false},
      {nested(60000), false},
      {"{\"a\":" + nested(255) + "}", true},
      {"{\"a\":" + nested(256) + "}", false},
      {nested(200, "\"" + std::string(100, '[') + "\\\"[[\""), true},  // brackets inside strings do not count
      {"[" + std::string(1000, ']') + nested(256), true},              // closing brackets never go below zero depth
  };
  for (const tc& c : cases) {
    auto got = checkNesting(c.text);
    EXPECT_EQ(bool(got), c.ok) << c.text.substr(0, 60);
    auto parsed = parseJSON(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), tooDeep);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), tooDeep);
    }
  }
  ASSERT_TRUE(parseJSON(nested(256)));
  EXPECT_EQ(writeJSON(*parseJSON(nested(256))), nested(256));

  // Raw members keep any depth; a member decoded into a value is refused.
  std::string deep = "{\"raw\":" + nested(1000) + ",\"value\":" + nested(1000) + "}";
  rawText raw;
  json value;
  const field rawOnly[] = {{"raw", &raw}};
  ASSERT_TRUE(decodeRecord(deep, rawOnly));
  EXPECT_EQ(raw.text, nested(1000));
  const field both[] = {{"raw", &raw}, {"value", &value}};
  auto got = decodeRecord(deep, both);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), tooDeep);
}

}  // namespace
}  // namespace dw
