#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "dxf.h"
#include "json.h"
#include "mcp_server.h"
#include "png.h"
#include "report.h"

namespace standin {
namespace {

TEST(standinJsonTest, keepsNumbersAndRawText) {
  std::string text = R"({"big": 9007199254740993, "s": "a\u00e9\ud83d\ude00\"", "list": [1.50, -0, 2e3]})";
  auto v = parseJSON(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->write(), R"({"big":9007199254740993,"s":"aé😀\"","list":[1.50,-0,2e3]})");
  EXPECT_EQ(v->find("big")->asInt64(), 9007199254740993);
  const jvalue* list = v->find("list");
  EXPECT_EQ(compactJSON(text.substr(list->rawBegin, list->rawEnd - list->rawBegin)), "[1.50,-0,2e3]");
  EXPECT_EQ(compactJSON(" { \"a b\" : [ 1 , \"x\\\" y\" ] } "), "{\"a b\":[1,\"x\\\" y\"]}");
}

TEST(standinJsonTest, refusesWhatIsNotJson) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "-", "\"\x01\"", "nul", "1 2", "\"\\x\""}) {
    EXPECT_FALSE(parseJSON(bad)) << bad;
  }
}

TEST(standinJsonTest, writesStringsAndNumbers) {
  EXPECT_EQ(quoteJSON("a\"\\\n\x01\xff"), "\"a\\\"\\\\\\n\\u0001\xEF\xBF\xBD\"");
  struct tc {
    double v;
    const char* want;
  } cases[] = {{100, "100"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e20, "1e+20"}};
  for (const tc& c : cases) EXPECT_EQ(formatNumber(c.v), c.want);
}

TEST(standinPngTest, checksumsAndBase64MatchKnownValues) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(adler32("Wikipedia"), 0x11E60398u);
  struct tc {
    const char* in;
    const char* want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}};
  for (const tc& c : cases) EXPECT_EQ(base64Encode(c.in), c.want);
  std::string png = encodePng(3, 2, std::vector<uint8_t>(6, 255));
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

TEST(standinCommandTest, refusesBadCommandsWithClearMessages) {
  struct tc {
    const char* cmd;
    const char* want;
  } cases[] = {
      {"circle 1,x 4", "circle: bad point \"1,x\" (want x,y, @dx,dy or @distance<angle)"},
      {"circle 1,1 -4", "circle: the radius must be positive"},
      {"line 0,0", "line: give at least two points, like \"line 0,0 100,0\""},
      {"rectang 0,0 0,5", "rectang: the corners must differ in x and in y"},
      {"dimlinear 0,0 0,0 5,5", "dimlinear: the two points give a zero measurement"},
      {"text 0,0 abc hi", "text: bad height \"abc\" (want a number)"},
      {"layer a/b", "layer: bad layer name \"a/b\""},
      {"circle 0,0 inf", "circle: bad radius \"inf\" (want a number)"},
      {"frobnicate 1",
       "unknown command \"frobnicate\"; the stand-in knows line, pline, rectang, circle, text, "
       "dimlinear, dimaligned, layer, erase, zoom"},
  };
  for (const tc& c : cases) {
    drawing d;
    auto r = runCommand(d, c.cmd);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(d.entities.empty()) << c.cmd;
  }
}

TEST(standinCommandTest, dimlinearTakesItsDirectionFromThePosition) {
  struct tc {
    const char* cmd;
    double angle;
    const char* text;
  } cases[] = {
      {"dimlinear 0,0 100,0 50,-8", 0, "100"},
      {"dimlinear 0,0 100,60 50,70", 0, "100"},
      {"dimlinear 0,0 0,60 -8,30", 90, "60"},
      {"dimlinear 0,0 100,60 110,30", 90, "60"},
  };
  for (const tc& c : cases) {
    drawing d;
    ASSERT_TRUE(runCommand(d, c.cmd)) << c.cmd;
    EXPECT_EQ(d.entities.at(0).angle, c.angle) << c.cmd;
    EXPECT_EQ(dimText(d.entities[0], true), c.text) << c.cmd;
  }
}

TEST(standinDxfTest, writesWhatItReadsBack) {
  drawing d;
  d.metric = false;
  scriptResult r = runScript(d,
                             "layer outline\nrectang 0,0 @4,2\npline 0,0 1,1 2,0 c\ncircle 1,1 0.25\n"
                             "layer notes\ntext 0,-1 0.2 Über 1/4\" plate\ndimlinear 0,0 4,0 2,-0.5\n"
                             "dimaligned 0,0 3,4 -1,2\nline 0,3 1,3 2,4");
  ASSERT_TRUE(r.ok) << r.text;
  std::string dxf = writeDxf(d);
  auto back = readDxf(dxf);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(writeDxf(*back), dxf);
  EXPECT_EQ(reportText(*back, "x.dxf"), reportText(d, "x.dxf"));
  EXPECT_EQ(back->entities.at(3).text, "Über 1/4\" plate");
}

TEST(standinDxfTest, refusesTextThatIsNotDxf) {
  struct tc {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "not a DXF file: it has no SECTION"},
      {"hello\nworld\n", "not an ASCII DXF file: line 1 is not a group code"},
      {"0\nSECTION\n2\n", "truncated DXF file: group code at line 3 has no value"},
      {"0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n40\nbig\n0\nENDSEC\n", "bad number \"big\" at line 8"},
  };
  for (const tc& c : cases) {
    auto r = readDxf(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(standinMcpTest, answersLinesAsTheGatewayExpects) {
  testControls tc;
  tc.testTools = true;
  mcpServer s(tc);
  struct tcase {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: nope"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zap","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"unknown tool: zap"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{ "n": 9007199254740993 }}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"{\"n\":9007199254740993}"}]}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"no_result"}})",
       R"({"jsonrpc":"2.0","id":7})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"save","arguments":{"path":"a.DWG"}}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"the stand-in cannot write .dwg files"}],"isError":true}})"},
  };
  for (const tcase& c : cases) {
    lineOutcome out = s.handleLine(c.in);
    std::string got;
    for (const std::string& w : out.writes) got += w;
    EXPECT_EQ(got, c.want[0] ? std::string(c.want) + "\n" : "") << c.in;
    EXPECT_FALSE(out.exitStatus) << c.in;
  }
}

TEST(standinMcpTest, testControlsShapeTheAnswers) {
  testControls tc;
  tc.stringIds = true;
  tc.duplicate = true;
  tc.exitOnCall = "render";
  mcpServer s(tc);
  lineOutcome ping = s.handleLine(R"({"jsonrpc":"2.0","id":12,"method":"ping"})");
  std::string one = "{\"jsonrpc\":\"2.0\",\"id\":\"12\",\"result\":{}}\n";
  EXPECT_EQ(ping.writes, (std::vector<std::string>{one, one}));
  lineOutcome exit = s.handleLine(R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"render"}})");
  EXPECT_TRUE(exit.writes.empty());
  EXPECT_EQ(exit.exitStatus, 3);
}

}  // namespace
}  // namespace standin
