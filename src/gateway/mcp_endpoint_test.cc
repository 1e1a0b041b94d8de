/*
 * Checks the answers of the MCP endpoint, mostly as exact text, so the spelling of an id, escaping
 * and member order count as well as meaning. Short tests send a body through the fixture and
 * compare the answer text, while the budget and streaming tests build an httpRequest by hand and
 * call mcpHandler, because they must supply claimMemory or startStream themselves. The bearer
 * check and the choice of thread are tested as plain functions, without a request being served.
 * Tests that read events() index them in the order the requests were made, so adding a request in
 * front shifts what they check.
 */
#include "gateway/mcp_endpoint.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/version.h"
#include "support/server_fixture.h"

namespace dw {
namespace {

using test::endpointTest;

// An empty want means the message gets no answer. Member names match in any case ("METHOD", "ID")
// but method names do not, so "Ping" is not found. An id of null counts as no id, whereas 0 and ""
// are real ids and are answered.
TEST_F(endpointTest, framing) {
  // Error answers keep the request's id only once the message has been understood:
  // {"method":5,"id":3} is a parse error with id null although its id is readable, while an
  // unknown tool is answered under id 1. In a batch, null adds no entry, so [5,ping,null] gives
  // two answers, and a batch that leaves none gives no text rather than "[]".
  struct tc {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"METHOD":"ping","ID":1.0})", R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
      {R"({"method":"ping","id":"a\u0041<"})", R"({"jsonrpc":"2.0","id":"a\u0041\u003c","result":{}})"},
      {R"({"method":"ping","id":{ "k" : [1, 2] }})", R"({"jsonrpc":"2.0","id":{"k":[1,2]},"result":{}})"},
      {R"({"method":"ping","id":0})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
      {R"({"method":"ping","id":""})", R"({"jsonrpc":"2.0","id":"","result":{}})"},
      {R"({"method":"ping","id":null})", ""},
      {R"({"method":"notifications/initialized"})", ""},
      {R"({"method":"tools/call","params":{"name":"job_open"}})", ""},
      {"null", ""},
      {"{}", ""},
      {"[]", ""},
      {" \n[ null ]\n", ""},
      {"5", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {"[1,", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {R"({"method":5,"id":3})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {R"([5,{"method":"ping","id":7},null])",
       R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}},{"jsonrpc":"2.0","id":7,"result":{}}])"},
      {R"({"method":"Ping","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: Ping"}})"},
      {R"({"method":"prompts/list","id":1})", R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})"},
      {R"({"method":"resources/list","id":1})", R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      {R"({"method":"tools/call","id":1,"params":{"name":""}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params"}})"},
      {R"({"method":"tools/call","id":1,"params":{"name":"jobs_list","arguments":5}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params"}})"},
      {R"({"method":"tools/call","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params"}})"},
      {R"({"method":"tools/call","id":1,"params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
  };
  for (const tc& c : cases) EXPECT_EQ(body(c.in), c.want) << c.in;
}

// Ids are echoed as written, numbers too large for a double or a 64-bit integer included; only what the gateway
// builds into values refuses such a number.
TEST_F(endpointTest, anIdIsEchoedAsWrittenWhateverItsSize) {
  // A 9 followed by 399 zeros, about 9e399, is written without an exponent and lies far beyond the
  // largest double, about 1.8e308. It covers the case where a plain run of digits overflows.
  const std::string digits400 = "9" + std::string(399, '0');
  struct tc {
    std::string id;    // as written in the request
    std::string want;  // as echoed
  } ids[] = {
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"1E+400", "1E+400"},
      {digits400, digits400},
      {"-" + digits400, "-" + digits400},
      {"1.5e308", "1.5e308"},
      {"123", "123"},
      {"[ 1e400 , -0.0 ]", "[1e400,-0.0]"},
  };
  for (const tc& c : ids) {
    // The blanks around the id belong to the message and not to the id, so they must not show up
    // in the echo. Blanks inside a structured id go too: "[ 1e400 , -0.0 ]" comes back as
    // "[1e400,-0.0]", with the sign and the ".0" kept.
    std::string ping = R"({"jsonrpc":"2.0","id": )" + c.id + R"( ,"method":"ping"})";
    std::string pong = R"({"jsonrpc":"2.0","id":)" + c.want + R"(,"result":{}})";
    EXPECT_EQ(body(ping), pong) << c.id;
    // The same message inside a batch must neither change its own echo nor disturb the ping that
    // follows it.
    EXPECT_EQ(body("[" + ping + R"(,{"method":"ping","id":7}])"),
              "[" + pong + R"(,{"jsonrpc":"2.0","id":7,"result":{}}])")
        << c.id;
    // Error answers echo the id by the same rule as results, so an unknown method is tried with
    // the same ids.
    std::string unknown = R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"nope"})";
    EXPECT_EQ(body(unknown),
              R"({"jsonrpc":"2.0","id":)" + c.want + R"(,"error":{"code":-32601,"message":"method not found: nope"}})")
        << c.id;
    // A member the gateway ignores may hold such a number too.
    std::string ignored = R"({"jsonrpc":"2.0","id":1,"method":"ping","other":)" + c.id + "}";
    EXPECT_EQ(body(ignored), R"({"jsonrpc":"2.0","id":1,"result":{}})") << c.id;
  }
  // Params are built into values (a tool's arguments), so there the number is the parse error it always was.
  const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";
  // 1e309 is just past the range of a double, and the array shows that the number is refused at
  // any depth of the arguments, not only as a direct member.
  for (const char* args : {"1e400", "-1e400", "[1e309]"}) {
    std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":{"a":)" +
        std::string(args) + "}}}";
    EXPECT_EQ(body(call), parseError) << args;
    // The refusal stays with its own message: the batch still answers the ping with id 7, and the
    // failed call takes one entry with id null.
    EXPECT_EQ(body("[" + call + R"(,{"method":"ping","id":7}])"),
              "[" + parseError + R"(,{"jsonrpc":"2.0","id":7,"result":{}}])")
        << args;
  }
  // Here the id alone would be echoed, as above; it is the 1e400 in params that makes the message
  // a parse error, and the error then drops the id. Params are checked even for ping, which uses
  // none.
  EXPECT_EQ(body(R"({"jsonrpc":"2.0","id":1e400,"method":"ping","params":{"a":1e400}})"), parseError);
  EXPECT_EQ(body(R"({"jsonrpc":"2.0","id":1,"method":1e400})"), parseError);
  EXPECT_EQ(body("1e400"), parseError);
  EXPECT_EQ(body("[1e400]"), "[" + parseError + "]");
}

TEST_F(endpointTest, nestingDeeperThanTheLimitIsAParseError) {
  // Builds arrays nested to the given depth, so nested(3) is "[[[]]]".
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";
  auto call = [](const std::string& args) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":{"a":)" + args +
           "}}}";
  };
  EXPECT_EQ(body(call(nested(60000))), parseError);
  // One level too many: the message object, params and arguments are three levels, and 254 arrays
  // make 257 against a limit of 256. The ping beside it is still answered, so the excess costs
  // only its own message.
  EXPECT_EQ(body("[" + call(nested(254)) + R"(,{"method":"ping","id":7}])"),
            "[" + parseError + R"(,{"jsonrpc":"2.0","id":7,"result":{}}])");
  // Also with the envelope of the 2026-07-28 revision and its headers.
  json modern = {{"jsonrpc", "2.0"},
                 {"id", 3},
                 {"method", "tools/list"},
                 {"params", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}}};
  std::string deep = modern.dump();
  // The dump ends with the closing braces of _meta, params and the message. Inserting before the
  // last two puts "x" inside params, right after _meta, so the body stays well formed and only its
  // depth is wrong.
  deep.insert(deep.size() - 2, R"(,"x":)" + nested(60000));
  EXPECT_EQ(post(deep, {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}).text, parseError);
  // 256 levels in all still make a request.
  std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":)" + nested(254) + "}}";
  EXPECT_EQ(body(ping), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(endpointTest, initializeChoosesVersionAndInstructions) {
  // The params argument is a raw piece of JSON that brings its own leading comma, so an empty
  // string sends a request without params at all.
  auto get = [&](const std::string& params, scope sc) {
    return json::parse(body(R"({"method":"initialize","id":1)" + params + "}", sc))["result"];
  };
  // A revision the gateway knows is given back as asked. An unknown one, one of the wrong type and
  // a missing one all lead to 2025-06-18 and not to an error.
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"2025-03-26"})", scope::kFull)["protocolVersion"], "2025-03-26");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"2024-11-05"})", scope::kFull)["protocolVersion"], "2024-11-05");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"1999"})", scope::kFull)["protocolVersion"], "2025-06-18");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":7})", scope::kFull)["protocolVersion"], "2025-06-18");
  EXPECT_EQ(get("", scope::kFull)["protocolVersion"], "2025-06-18");
  json review = get("", scope::kReview);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas in the initializer would otherwise split the macro's arguments.
  EXPECT_EQ(review["serverInfo"], (json{{"name", "zem-deskward-review"}, {"version", kVersion}}));
  EXPECT_EQ(review["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
  EXPECT_TRUE(review["instructions"].get<std::string>().starts_with("Read-only view of the Windows CAD"));
  json full = get("", scope::kFull);
  EXPECT_EQ(full["serverInfo"]["name"], "zem-deskward-full");
  EXPECT_NE(full["instructions"].get<std::string>().find("`rectang 0,0 100,60`"), std::string::npos);
}

TEST_F(endpointTest, bearerCheck) {
  // The full scope's token is 32 times 'f'; 32 times 'r' is the review scope's and must not open
  // the full one. The near misses differ in the last character only (31 times 'f', then 'g') or in
  // length only (33 times 'f').
  std::string full(32, 'f');
  struct tc {
    std::string header;
    bool ok;
  } cases[] = {
      {"Bearer " + full, true},
      {"bEaReR " + full, true},
      {"Bearer    " + full + "  ", true},
      {"Bearer\t" + full, false},
      {"Bearer " + std::string(32, 'r'), false},
      {"Bearer " + std::string(31, 'f') + "g", false},
      {"Bearer " + full + "f", false},
      {"Basic " + full, false},
      {"Bearer", false},
      {"", false},
  };
  for (const tc& c : cases) {
    httpRequest req;
    // The second header always carries the right token, so each refusal also shows that only the
    // first Authorization header counts, even when that one is empty.
    req.headers = {{"Authorization", c.header}, {"Authorization", "Bearer " + full}};
    EXPECT_EQ(authorized(srv_->cfg, req, scope::kFull), c.ok) << c.header;
  }
  httpRequest none;
  EXPECT_FALSE(authorized(srv_->cfg, none, scope::kFull));
}

TEST_F(endpointTest, httpAnswers) {
  std::string auth = "Bearer " + std::string(32, 'f');
  // Must stay false through the 401 and the 405: both are decided from the headers and the method,
  // before the body is asked for.
  bool read = false;
  httpResponse unauth = handle("POST", {}, R"({"method":"ping","id":1})", scope::kFull, &read);
  EXPECT_EQ(unauth.status, 401);
  EXPECT_EQ(unauth.body, "unauthorized\n");
  // header() returns a pointer, null when the header is absent, so this has to stop the test
  // before the next line dereferences it.
  ASSERT_NE(unauth.header("WWW-Authenticate"), nullptr);
  EXPECT_EQ(*unauth.header("WWW-Authenticate"), "Bearer");
  EXPECT_FALSE(read);
  httpResponse get = handle("GET", {{"Authorization", auth}}, "", scope::kFull, &read);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(*get.header("Allow"), "POST, DELETE");
  EXPECT_EQ(get.body, "method not allowed\n");
  EXPECT_FALSE(read);
  EXPECT_EQ(handle("DELETE", {{"Authorization", auth}}, "").status, 200);
  httpResponse ok = handle("POST", {{"Authorization", auth}}, R"({"method":"ping","id":1})");
  EXPECT_EQ(ok.status, 200);
  // The closing newline is added for HTTP; the answer text that answerBody returns has none.
  EXPECT_EQ(ok.body, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(*ok.header("Content-Type"), "application/json");
  // Without an id the message is a notification, so even an unknown method gives 202 and no error.
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, R"({"method":"x"})").status, 202);
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, std::string((16 << 20) + 1, ' ')).status, 413);
  // The message is 14 bytes long, so the padding brings the body to exactly 16 MiB, the largest
  // that is accepted; the line above sends one byte more. Trailing blanks do not make the JSON
  // invalid.
  std::string exact = R"({"method":"x"})" + std::string((16 << 20) - 14, ' ');
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, exact).status, 202);

  std::vector<json> ev = events();
  // Stops here on an empty log, since ev[0] below would read past the end. The request without a
  // token came first, so its event is the first one.
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0]["event"], "unauthorized");
  EXPECT_EQ(ev[0]["remote"], "127.0.0.1:4242");
  EXPECT_EQ(ev[0]["scope"], "full");
}

// A body claims what answering it would cost before any of it is decoded: with 8 MiB to claim, bodies that
// would build more than that (a million answers, a million values) are answered 503, however small they are.
TEST_F(endpointTest, aBodyThatWouldCostMoreThanTheBudgetGetsNoAnswerBuilt) {
  // Joins n copies of piece and drops the last character, the comma that JSON would not allow
  // there: "1," three times gives "1,1,1". The piece must end in its separator and n must be at
  // least 1, because pop_back on an empty string is undefined.
  auto repeat = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += piece;
    out.pop_back();
    return out;
  };
  // Left open after "arguments": so that each case adds its own value and the braces that close
  // params and the message.
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":)";
  struct tc {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200},
      {"a long string argument", call + R"({"x":")" + std::string(1 << 20, 'a') + "\"}}}", 200},
      {"a batch of 500,000 numbers", "[" + repeat("1,", 500000) + "]", 503},
      {"a batch of 200,000 short strings", "[" + repeat(R"("a",)", 200000) + "]", 503},
      {"an argument of 1,000,000 numbers", call + R"({"x":[)" + repeat("1,", 1000000) + "]}}}", 503},
      {"arguments of 200,000 keys", call + "{" + repeat(R"("k":1,)", 200000) + "}}}", 503},
  };
  for (const tc& c : cases) {
    // Starts at zero for each case, so one case cannot use up the budget of the next.
    size_t held = 0;
    httpRequest req;
    req.method = "POST";
    req.path = req.target = "/mcp-review";
    req.headers = {{"Authorization", "Bearer " + std::string(32, 'r')}};
    req.readBody = [&c](size_t) -> result<std::string> { return c.body; };
    // Claims add up and are not given back here, so the limit applies to their sum over the
    // request. A refused claim leaves held unchanged, and a sum of exactly 8 MiB is still granted.
    req.claimMemory = [&held](size_t n) {
      if (held + n > (8u << 20)) return false;
      held += n;
      return true;
    };
    httpResponse resp;
    mcpHandler(*srv_, scope::kReview)(req, resp);
    EXPECT_EQ(resp.status, c.status) << c.what;
    // A body within the budget has nothing more to check; the remaining lines concern the refusal
    // alone.
    if (c.status != 503) continue;
    EXPECT_EQ(resp.body, "503 Service Unavailable\n") << c.what;
    ASSERT_NE(resp.header("Retry-After"), nullptr) << c.what;
    EXPECT_EQ(*resp.header("Retry-After"), "1");
  }
}

TEST_F(endpointTest, toolEventsAndErrorShapes) {
  // A job folder that does not exist is a plain error, so a tool result with isError.
  std::string out = body(R"({"method":"tools/call","id":1,"params":{"name":"job_files","arguments":{"job":" j1 "}}})");
  json r = json::parse(out)["result"];
  EXPECT_EQ(r["isError"], true);
  EXPECT_EQ(r["content"][0]["text"], "job \"j1\" is not open; call job_open first");
  // A job that is not a string does not fail this call; its event carries an empty job and ok
  // true.
  body(R"({"method":"tools/call","id":2,"params":{"name":"jobs_list","arguments":{"job":42}}})");
  // An unknown tool still leaves an event, and its error holds the name unescaped, as the client
  // wrote it.
  body(R"({"method":"tools/call","id":3,"params":{"name":"a<b&","arguments":null}})", scope::kReview);

  std::vector<json> ev = events();
  // One event per call, in call order; stopping on any other count keeps the indexes below within
  // range.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["job"], " j1 ");
  EXPECT_EQ(ev[0]["ok"], false);
  EXPECT_EQ(ev[0]["error"], "job \"j1\" is not open; call job_open first");
  EXPECT_EQ(ev[0]["tool"], "job_files");
  EXPECT_TRUE(ev[0]["ms"].is_number_integer());
  EXPECT_EQ(ev[1]["job"], "");
  EXPECT_EQ(ev[1]["ok"], true);
  // The error member is left out on success instead of being sent empty, so its presence alone
  // marks a failure.
  EXPECT_FALSE(ev[1].contains("error"));
  EXPECT_EQ(ev[2]["error"], "unknown tool \"a<b&\"");
  EXPECT_EQ(ev[2]["scope"], "review");
}

// Only bodies without a tool call, and without a listing that may fetch the CAD catalog, are answered on the
// server's own thread, and a single CAD call without a progress token while its connection has that thread to
// itself, since its waits announce themselves: anything else could block the thread for minutes.
TEST_F(endpointTest, onlyQuickBodiesAndSingleCadCallsRunOnTheNetworkThread) {
  // A body that is not JSON goes to the loop because its parse error is ready at once. One tool
  // call sends a whole batch to its own thread, also under "METHOD", and a batch holding a single
  // CAD call is not a single call. A progressToken of null counts as none, so that call may still
  // use the loop.
  const placement loop = placement::kLoop, alone = placement::kLoopWhenAlone, own = placement::kOwnThread;
  struct tc {
    const char* body;
    scope sc;
    placement want;
  } cases[] = {
      {R"({"method":"ping","id":1})", scope::kFull, loop},
      {R"([{"method":"ping","id":1},{"method":"initialize","id":2}])", scope::kFull, loop},
      {R"({"method":"tools/list","id":1})", scope::kReview, loop},
      {R"({"method":"tools/list","id":1})", scope::kFull, own},
      {R"({"method":"tools/call","id":1,"params":{"name":"jobs_list"}})", scope::kReview, own},
      {R"([{"method":"ping","id":1},{"METHOD":"tools/call","id":2}])", scope::kReview, own},
      {"not json", scope::kFull, loop},
      {R"([{"method":"server/discover","id":1},{"method":"resources/list","id":2}])", scope::kFull, loop},
      {R"({"method":"notifications/cancelled","params":{"requestId":1}})", scope::kFull, loop},
      {R"({"method":"no/such/method","id":1})", scope::kFull, loop},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_echo","arguments":{"job":"a"}}})", scope::kFull, alone},
      {R"({"method":"tools/call","id":1,"params":{"NAME":"cad_echo"}})", scope::kFull, alone},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_echo"}})", scope::kReview, own},
      {R"({"method":"tools/call","id":1,"params":{"name":"job_open"}})", scope::kFull, own},
      {R"({"method":"tools/call","id":1})", scope::kFull, own},
      {R"([{"method":"tools/call","id":1,"params":{"name":"cad_echo"}}])", scope::kFull, own},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_sleep","_meta":{"progressToken":1}}})", scope::kFull,
       own},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_sleep","_meta":{"progressToken":null}}})", scope::kFull,
       alone},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_sleep","_meta":{}}})", scope::kFull, alone},
  };
  for (const tc& c : cases) EXPECT_EQ(int(placeBody(c.sc, c.body)), int(c.want)) << c.body;
}

// What a handler on a thread of its own streamed: the head it asked for and the pieces it sent.
struct streamed {
  // Set when the handler opens the stream, so an opened stream can be told from none even when no
  // piece was sent.
  bool started = false;
  httpResponse head;
  std::vector<std::string> pieces;
};

// Stores what the handler sends in a streamed object owned by the test. It holds only a reference,
// so that object must outlive the stream.
class recordingStream : public responseStream {
 public:
  explicit recordingStream(streamed& into) : into_(into) {}
  void send(std::string text) override { into_.pieces.push_back(std::move(text)); }

 private:
  streamed& into_;
};

// A tool call that asks for progress (a string or integer token) and accepts an event stream is answered with one,
// in either era, when its handler may stream and the request passes its checks; its last event holds exactly the
// answer it would have had as JSON. Any other request is answered as JSON, as if streaming were not possible.
TEST_F(endpointTest, toolCallsThatAskForProgressAreAnsweredAsAnEventStream) {
  const std::string sse = "application/json, text/event-stream";
  auto legacyCall = [](const json& meta) {
    json params = {{"name", "jobs_list"}, {"arguments", json::object()}};
    // A null meta leaves "_meta" out entirely, while an empty object is sent as it is; the cases
    // need both forms.
    if (!meta.is_null()) params["_meta"] = meta;
    return json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", params}}.dump();
  };
  auto modernCall = [](const json& token) {
    json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                 {"io.modelcontextprotocol/clientCapabilities", json::object()},
                 {"progressToken", token}};
    json params = {{"name", "jobs_list"}, {"arguments", json::object()}, {"_meta", meta}};
    return json{{"jsonrpc", "2.0"}, {"id", "m"}, {"method", "tools/call"}, {"params", params}}.dump();
  };
  const std::vector<httpHeader> modern = {
      {"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "jobs_list"}};
  // Lacks Mcp-Name, which makes the gateway refuse the modern call. The refusal must arrive as
  // JSON, although the token and Accept both ask for a stream.
  const std::vector<httpHeader> modernNoName = {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}};
  struct tc {
    const char* what;
    std::string body;
    std::vector<httpHeader> headers;
    std::string accept;
    bool canStream;
    bool want;
  } cases[] = {
      {"integer token", legacyCall({{"progressToken", 7}}), {}, sse, true, true},
      {"string token", legacyCall({{"progressToken", "p-1"}}), {}, "text/event-stream", true, true},
      {"no token", legacyCall(nullptr), {}, sse, true, false},
      {"_meta without a token", legacyCall(json::object()), {}, sse, true, false},
      {"token of another type", legacyCall({{"progressToken", true}}), {}, sse, true, false},
      {"fractional token", legacyCall({{"progressToken", 1.5}}), {}, sse, true, false},
      {"JSON only accepted", legacyCall({{"progressToken", 7}}), {}, "application/json", true, false},
      {"no Accept", legacyCall({{"progressToken", 7}}), {}, "", true, false},
      {"handler on the network thread", legacyCall({{"progressToken", 7}}), {}, sse, false, false},
      {"batch", "[" + legacyCall({{"progressToken", 7}}) + "]", {}, sse, true, false},
      {"another method",
       R"({"id":1,"method":"tools/list","params":{"_meta":{"progressToken":7}}})",
       {},
       sse,
       true,
       false},
      {"invalid params",
       R"({"id":1,"method":"tools/call","params":{"_meta":{"progressToken":7}}})",
       {},
       sse,
       true,
       false},
      {"modern", modernCall(9), modern, sse, true, true},
      {"modern, refused", modernCall(9), modernNoName, sse, true, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    // Sends the case's body with or without the means to stream. Leaving startStream unset stands
    // for a handler on the network thread; into is then never used, so the plain request may pass
    // null.
    auto request = [&](bool canStream, std::string accept, streamed* into) {
      std::vector<httpHeader> headers = c.headers;
      headers.push_back({"Authorization", "Bearer " + cfg_.FullToken});
      if (!accept.empty()) headers.push_back({"Accept", std::move(accept)});
      httpRequest req;
      req.method = "POST";
      req.path = req.target = "/mcp";
      req.headers = std::move(headers);
      req.readBody = [&](size_t) -> result<std::string> { return c.body; };
      if (canStream) {
        req.startStream = [into](const httpResponse& head) -> std::shared_ptr<responseStream> {
          into->started = true;
          into->head = head;
          return std::make_shared<recordingStream>(*into);
        };
      }
      httpResponse resp;
      mcpHandler(*srv_, scope::kFull)(req, resp);
      return resp;
    };
    // The reference answer: the same body and headers, but no Accept and no way to stream, so it
    // has to be JSON.
    httpResponse plain = request(false, "", nullptr);
    // The comparison below cuts one character off this body, which is right only if that character
    // is the newline.
    ASSERT_TRUE(plain.body.ends_with("\n")) << plain.body;
    streamed got;
    httpResponse resp = request(c.canStream, c.accept, &got);
    EXPECT_EQ(got.started, c.want);
    EXPECT_TRUE(got.pieces.empty());  // the call answers well within the progress interval
    if (c.want) {
      EXPECT_EQ(got.head.status, 200);
      EXPECT_EQ(got.head.headers.size(), 2u);
      EXPECT_EQ(*got.head.header("Content-Type"), "text/event-stream");
      EXPECT_EQ(*got.head.header("Cache-Control"), "no-cache");
      // The final event is the response body and does not pass through send(), which is why pieces
      // stays empty. A plain body of {...} and a newline becomes "event: message", then "data:
      // {...}", then a blank line that ends the event.
      EXPECT_EQ(resp.body, "event: message\ndata: " + plain.body.substr(0, plain.body.size() - 1) + "\n\n");
      // Makes sure a real tool result was compared; an error answer in both forms would match just
      // as well.
      EXPECT_NE(plain.body.find(R"("content")"), std::string::npos) << plain.body;
    } else {
      // Compared with the plain answer rather than with fixed text, so the refused and invalid
      // cases are covered too, whatever their status.
      EXPECT_EQ(resp.status, plain.status);
      EXPECT_EQ(resp.body, plain.body);
      EXPECT_EQ(*resp.header("Content-Type"), *plain.header("Content-Type"));
    }
  }
}

}  // namespace
}  // namespace dw
