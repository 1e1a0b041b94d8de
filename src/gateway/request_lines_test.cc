/*
 * Checks the exact text of the console lines by calling the line makers directly with a hand-built
 * record, so no server or handler is involved. A helper fills in a fixed peer and duration and
 * strips the varying time, which lets each case compare whole lines. The cases cover JSON-RPC
 * results and errors, an event stream, refusals and downloads, and some plant the word secret
 * where the output must not show it.
 */
#include "gateway/request_lines.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/time.h"

namespace dw {
namespace {

// The lines without their time: "<peer> <scope> ... <ms>ms <outcome>".
std::vector<std::string> linesOf(const std::string& scope, const std::string& body, const httpResponse& resp,
                                 lineMaker make = mcpRequestLines) {
  requestSeen seen{wallClock::now(), "10.0.0.1:5", scope, body, 7, &resp};
  std::vector<std::string> out;
  // The local time takes 19 characters and the space after it one, so the text starts at the peer.
  for (const std::string& line : make(seen)) out.push_back(line.substr(20));
  return out;
}

httpResponse answered(int status, std::string body) {
  httpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(requestLinesTest, outcomesOfTheAnswers) {
  // The script argument must not reach the line, and path stands in for the absent file.
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"review_inspect",)"
                           R"("arguments":{"job":"j1","path":"a.dxf","script":"secret"}}})";
  // This is 100 bytes over the limit, so 200 remain before the ellipsis.
  const std::string longText(300, 'x');
  struct tc {
    const char* what;
    std::string body;
    httpResponse resp;
    std::string want;
  } cases[] = {
      {"a result", call, answered(200, R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})"),
       "10.0.0.1:5 review review_inspect job=\"j1\" file=\"a.dxf\" 7ms ok"},
      {"an event stream's last event", call,
       answered(200,
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":"
                "\"path is required\"}}\n\n"),
       "10.0.0.1:5 review review_inspect job=\"j1\" file=\"a.dxf\" 7ms error -32602: path is required"},
      {"a long tool error, cut to its first line", call,
       answered(200, R"({"jsonrpc":"2.0","id":1,"result":{"isError":true,"content":[{"type":"text","text":")" +
                         longText + R"(\nsecond"}]}})"),
       "10.0.0.1:5 review review_inspect job=\"j1\" file=\"a.dxf\" 7ms tool error: " + longText.substr(0, 200) + "…"},
      {"an answer of another id, whose text stays off the console", call,
       answered(200, R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"secret"}]}})"),
       "10.0.0.1:5 review review_inspect job=\"j1\" file=\"a.dxf\" 7ms no answer"},
      {"a refusal as JSON", call,
       answered(400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"bad\nsecret"}})"),
       "10.0.0.1:5 review review_inspect job=\"j1\" file=\"a.dxf\" 7ms 400 error -32600: bad"},
      {"a refusal before the body", "", answered(405, "method not allowed\n"),
       "10.0.0.1:5 review - 7ms 405 method not allowed"},
  };
  // Comparing with a one-element vector also fails when a request gives more or fewer lines than
  // one.
  for (const tc& c : cases) {
    EXPECT_EQ(linesOf("review", c.body, c.resp), std::vector<std::string>{c.want}) << c.what;
  }
}

TEST(requestLinesTest, aDownloadNamesTheFileNeverTheLink) {
  httpResponse ok = answered(200, "");
  ok.set("Content-Disposition", "attachment; filename=\"plate.dxf\"");
  EXPECT_EQ(linesOf("-", "", ok, downloadLines),
            std::vector<std::string>{"10.0.0.1:5 - download file=\"plate.dxf\" 7ms ok"});
  // Without the header there is no file part, and the body's line break is cut off.
  EXPECT_EQ(linesOf("-", "", answered(404, "link unknown or expired\n"), downloadLines),
            std::vector<std::string>{"10.0.0.1:5 - download 7ms 404 link unknown or expired"});
}

}  // namespace
}  // namespace dw
