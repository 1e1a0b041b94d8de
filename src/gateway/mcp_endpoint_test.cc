#include "gateway/mcp_endpoint.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "gateway/mcp_modern.h"
#include "support/server_fixture.h"

namespace dw {
namespace {

class endpointTest : public test::serverFixture {
 protected:
  std::string body(std::string_view text, scope sc = scope::kFull) { return post(text, {}, sc).text; }
  mcpAnswer post(std::string_view text, std::vector<httpHeader> headers, scope sc = scope::kFull) {
    httpRequest req;
    req.headers = std::move(headers);
    return answerBody(*srv_, req, sc, text);
  }
  httpResponse handle(const std::string& method, std::vector<httpHeader> headers, std::string reqBody,
                      scope sc = scope::kFull, bool* bodyRead = nullptr) {
    httpRequest req;
    req.method = method;
    req.path = req.target = sc == scope::kFull ? "/mcp" : "/mcp-review";
    req.remote = "127.0.0.1:4242";
    req.headers = std::move(headers);
    req.readBody = [reqBody, bodyRead](size_t limit) -> result<std::string> {
      if (bodyRead) *bodyRead = true;
      if (reqBody.size() > limit) return fail("too large");
      return reqBody;
    };
    httpResponse resp;
    mcpHandler(*srv_, sc)(req, resp);
    return resp;
  }
};

TEST_F(endpointTest, framing) {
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

TEST_F(endpointTest, nestingDeeperThanTheLimitIsAParseError) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";
  auto call = [](const std::string& args) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"jobs_list","arguments":{"a":)" + args +
           "}}}";
  };
  EXPECT_EQ(body(call(nested(60000))), parseError);
  EXPECT_EQ(body("[" + call(nested(254)) + R"(,{"method":"ping","id":7}])"),
            "[" + parseError + R"(,{"jsonrpc":"2.0","id":7,"result":{}}])");
  // Also with the envelope of the 2026-07-28 revision and its headers.
  json modern = {{"jsonrpc", "2.0"},
                 {"id", 3},
                 {"method", "tools/list"},
                 {"params", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}}};
  std::string deep = modern.dump();
  deep.insert(deep.size() - 2, R"(,"x":)" + nested(60000));
  EXPECT_EQ(post(deep, {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}).text, parseError);
  // 256 levels in all still make a request.
  std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":)" + nested(254) + "}}";
  EXPECT_EQ(body(ping), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(endpointTest, initializeChoosesVersionAndInstructions) {
  auto get = [&](const std::string& params, scope sc) {
    return json::parse(body(R"({"method":"initialize","id":1)" + params + "}", sc))["result"];
  };
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"2025-03-26"})", scope::kFull)["protocolVersion"], "2025-03-26");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"2024-11-05"})", scope::kFull)["protocolVersion"], "2024-11-05");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":"1999"})", scope::kFull)["protocolVersion"], "2025-06-18");
  EXPECT_EQ(get(R"(,"params":{"protocolVersion":7})", scope::kFull)["protocolVersion"], "2025-06-18");
  EXPECT_EQ(get("", scope::kFull)["protocolVersion"], "2025-06-18");
  json review = get("", scope::kReview);
  EXPECT_EQ(review["serverInfo"], (json{{"name", "zem-deskward-review"}, {"version", "0.1.0"}}));
  EXPECT_EQ(review["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
  EXPECT_TRUE(review["instructions"].get<std::string>().starts_with("Read-only view of the Windows CAD"));
  json full = get("", scope::kFull);
  EXPECT_EQ(full["serverInfo"]["name"], "zem-deskward-full");
  EXPECT_NE(full["instructions"].get<std::string>().find("`rectang 0,0 100,60`"), std::string::npos);
}

TEST_F(endpointTest, bearerCheck) {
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
    req.headers = {{"Authorization", c.header}, {"Authorization", "Bearer " + full}};
    EXPECT_EQ(authorized(srv_->cfg, req, scope::kFull), c.ok) << c.header;
  }
  httpRequest none;
  EXPECT_FALSE(authorized(srv_->cfg, none, scope::kFull));
}

TEST_F(endpointTest, httpAnswers) {
  std::string auth = "Bearer " + std::string(32, 'f');
  bool read = false;
  httpResponse unauth = handle("POST", {}, R"({"method":"ping","id":1})", scope::kFull, &read);
  EXPECT_EQ(unauth.status, 401);
  EXPECT_EQ(unauth.body, "unauthorized\n");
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
  EXPECT_EQ(ok.body, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(*ok.header("Content-Type"), "application/json");
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, R"({"method":"x"})").status, 202);
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, std::string((16 << 20) + 1, ' ')).status, 413);
  std::string exact = R"({"method":"x"})" + std::string((16 << 20) - 14, ' ');
  EXPECT_EQ(handle("POST", {{"Authorization", auth}}, exact).status, 202);

  std::vector<json> ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0]["event"], "unauthorized");
  EXPECT_EQ(ev[0]["remote"], "127.0.0.1:4242");
  EXPECT_EQ(ev[0]["scope"], "full");
}

TEST_F(endpointTest, toolEventsAndErrorShapes) {
  // A job folder that does not exist is a plain error, so a tool result with isError.
  std::string out = body(R"({"method":"tools/call","id":1,"params":{"name":"job_files","arguments":{"job":" j1 "}}})");
  json r = json::parse(out)["result"];
  EXPECT_EQ(r["isError"], true);
  EXPECT_EQ(r["content"][0]["text"], "job \"j1\" is not open; call job_open first");
  body(R"({"method":"tools/call","id":2,"params":{"name":"jobs_list","arguments":{"job":42}}})");
  body(R"({"method":"tools/call","id":3,"params":{"name":"a<b&","arguments":null}})", scope::kReview);

  std::vector<json> ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["job"], " j1 ");
  EXPECT_EQ(ev[0]["ok"], false);
  EXPECT_EQ(ev[0]["error"], "job \"j1\" is not open; call job_open first");
  EXPECT_EQ(ev[0]["tool"], "job_files");
  EXPECT_TRUE(ev[0]["ms"].is_number_integer());
  EXPECT_EQ(ev[1]["job"], "");
  EXPECT_EQ(ev[1]["ok"], true);
  EXPECT_FALSE(ev[1].contains("error"));
  EXPECT_EQ(ev[2]["error"], "unknown tool \"a<b&\"");
  EXPECT_EQ(ev[2]["scope"], "review");
}

}  // namespace
}  // namespace dw

namespace dw {
namespace {

// Only bodies without a tool call, and without a listing that may fetch the CAD catalog, are answered on the
// server's own thread, and a single CAD call while its connection has that thread to itself, since its waits
// announce themselves: anything else could block the thread for minutes.
TEST_F(endpointTest, onlyQuickBodiesAndSingleCadCallsRunOnTheNetworkThread) {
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
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_echo","arguments":{"job":"a"}}})", scope::kFull, alone},
      {R"({"method":"tools/call","id":1,"params":{"NAME":"cad_echo"}})", scope::kFull, alone},
      {R"({"method":"tools/call","id":1,"params":{"name":"cad_echo"}})", scope::kReview, own},
      {R"({"method":"tools/call","id":1,"params":{"name":"job_open"}})", scope::kFull, own},
      {R"({"method":"tools/call","id":1})", scope::kFull, own},
      {R"([{"method":"tools/call","id":1,"params":{"name":"cad_echo"}}])", scope::kFull, own},
  };
  for (const tc& c : cases) EXPECT_EQ(int(placeBody(c.sc, c.body)), int(c.want)) << c.body;
}

}  // namespace
}  // namespace dw

namespace dw {
namespace {

// Requests of revision 2026-07-28: the _meta envelope in the body, the version and method (and tool name) in
// headers, as the clients of that revision send them.
json modernRequest(const json& id, const std::string& method, json params = json::object()) {
  json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()},
               {"io.modelcontextprotocol/clientInfo", {{"name", "test"}, {"version", "1"}}}};
  params["_meta"] = meta;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

std::vector<httpHeader> modernHeaders(const std::string& method, const std::string& name = "") {
  std::vector<httpHeader> h = {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
  if (!name.empty()) h.push_back({"Mcp-Name", name});
  return h;
}

std::vector<httpHeader> without(std::vector<httpHeader> h, std::string_view name) {
  std::erase_if(h, [&](const httpHeader& x) { return x.name == name; });
  return h;
}

std::vector<httpHeader> with(std::vector<httpHeader> h, std::string name, std::string value) {
  h = without(std::move(h), name);
  h.push_back({std::move(name), std::move(value)});
  return h;
}

TEST_F(endpointTest, modernRejections) {
  const std::string kMeta = "io.modelcontextprotocol/";
  json call = modernRequest("c-1", "tools/call", {{"name", "jobs_list"}, {"arguments", json::object()}});
  auto callHeaders = modernHeaders("tools/call", "jobs_list");
  json list = modernRequest(7, "tools/list");
  auto listHeaders = modernHeaders("tools/list");
  auto withMeta = [&](json req, const std::string& key, const json& value) {
    if (value.is_null() && key != "protocolVersion") {
      req["params"]["_meta"].erase(kMeta + key);
    } else {
      req["params"]["_meta"][kMeta + key] = value;
    }
    return req;
  };
  json unclaimed = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}};
  json unclaimedInit = {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "initialize"}, {"params", json::object()}};
  json metaNotObject = unclaimed;
  metaNotObject["params"] = {{"_meta", "x"}};
  struct tc {
    const char* what;
    std::string body;
    std::vector<httpHeader> headers;
    int status;
    int code;
    json id;
  } cases[] = {
      // The envelope.
      {"version not a string", withMeta(list, "protocolVersion", 20260728).dump(), listHeaders, 400, -32602, 7},
      {"version null", withMeta(list, "protocolVersion", nullptr).dump(), listHeaders, 400, -32602, 7},
      {"no capabilities", withMeta(list, "clientCapabilities", nullptr).dump(), listHeaders, 400, -32602, 7},
      {"capabilities not an object", withMeta(list, "clientCapabilities", "all").dump(), listHeaders, 400, -32602, 7},
      {"client info without a version", withMeta(list, "clientInfo", {{"name", "x"}}).dump(), listHeaders, 400, -32602,
       7},
      {"client info not an object", withMeta(list, "clientInfo", 5).dump(), listHeaders, 400, -32602, 7},
      // Headers that disagree with the body.
      {"version header differs", list.dump(), with(listHeaders, "MCP-Protocol-Version", "2026-08-01"), 400, -32020, 7},
      {"version header does not decode", list.dump(), with(listHeaders, "MCP-Protocol-Version", "=?base64?***?="), 400,
       -32020, 7},
      {"method header differs", list.dump(), with(listHeaders, "Mcp-Method", "tools/call"), 400, -32020, 7},
      // Versions this server does not serve, legacy ones named in _meta included.
      {"legacy version in _meta", withMeta(list, "protocolVersion", "2025-06-18").dump(),
       with(listHeaders, "MCP-Protocol-Version", "2025-06-18"), 400, -32022, 7},
      {"future version", withMeta(list, "protocolVersion", "2027-01-01").dump(),
       with(listHeaders, "MCP-Protocol-Version", "2027-01-01"), 400, -32022, 7},
      // Headers that are missing.
      {"no version header", list.dump(), without(listHeaders, "MCP-Protocol-Version"), 400, -32020, 7},
      {"no method header", list.dump(), without(listHeaders, "Mcp-Method"), 400, -32020, 7},
      {"no name header", call.dump(), without(callHeaders, "Mcp-Name"), 400, -32020, "c-1"},
      {"name header differs", call.dump(), with(callHeaders, "Mcp-Name", "job_files"), 400, -32020, "c-1"},
      {"name header does not decode", call.dump(), with(callHeaders, "Mcp-Name", "=?base64?am9ic1*saXN0?="), 400,
       -32020, "c-1"},
      {"name header not UTF-8", call.dump(), with(callHeaders, "Mcp-Name", "=?base64?/w==?="), 400, -32020, "c-1"},
      // Methods the revision removed, and those this server does not serve.
      {"ping", modernRequest(1, "ping").dump(), modernHeaders("ping"), 404, -32601, 1},
      {"initialize", modernRequest(1, "initialize").dump(), modernHeaders("initialize"), 404, -32601, 1},
      {"subscriptions/listen", modernRequest(1, "subscriptions/listen").dump(), modernHeaders("subscriptions/listen"),
       404, -32601, 1},
      {"logging/setLevel", modernRequest(1, "logging/setLevel").dump(), modernHeaders("logging/setLevel"), 404, -32601,
       1},
      // A modern header on a body without the envelope.
      {"modern header, no _meta", unclaimed.dump(), listHeaders, 400, -32602, 3},
      {"modern header, _meta not an object", metaNotObject.dump(), listHeaders, 400, -32602, 3},
      {"modern header, initialize", unclaimedInit.dump(), modernHeaders("initialize"), 400, -32020, 4},
      // Batches.
      {"batch with a modern request", "[" + unclaimed.dump() + "," + list.dump() + "]", {}, 400, -32600, nullptr},
      {"batch under a modern header", "[" + unclaimed.dump() + "]", listHeaders, 400, -32600, nullptr},
  };
  for (const tc& c : cases) {
    mcpAnswer a = post(c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << c.what;
    auto got = parseJSON(a.text);
    ASSERT_TRUE(got) << c.what << ": " << a.text;
    EXPECT_EQ((*got)["id"], c.id) << c.what;
    EXPECT_EQ((*got)["error"]["code"], c.code) << c.what;
    EXPECT_FALSE((*got)["error"]["message"].get<std::string>().empty()) << c.what;
    EXPECT_FALSE(got->contains("result")) << c.what;
  }
  // The unsupported version names what is served and what was asked for.
  mcpAnswer old = post(withMeta(list, "protocolVersion", "2025-06-18").dump(),
                       with(listHeaders, "MCP-Protocol-Version", "2025-06-18"));
  EXPECT_EQ(old.text, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol version",)"
                      R"("data":{"requested":"2025-06-18","supported":["2026-07-28"]}}})");
  EXPECT_EQ(parseJSON(post(list.dump(), without(listHeaders, "Mcp-Method")).text)->at("error").at("message"),
            "missing header Mcp-Method");
  // No refusal ran a tool.
  EXPECT_TRUE(events().empty());
}

TEST_F(endpointTest, modernAnswers) {
  auto result = [&](const json& req, const std::vector<httpHeader>& headers, scope sc = scope::kReview) {
    mcpAnswer a = post(req.dump(), headers, sc);
    EXPECT_EQ(a.status, 200) << a.text;
    return parseJSON(a.text).value_or(json());
  };
  json info = {{"name", "zem-deskward-review"}, {"version", "0.1.0"}};
  json meta = {{"io.modelcontextprotocol/serverInfo", info}};

  json discover = result(modernRequest("server-discover-probe-1", "server/discover"), modernHeaders("server/discover"));
  EXPECT_EQ(discover["id"], "server-discover-probe-1");
  json want = {{"resultType", "complete"},
               {"supportedVersions", {"2026-07-28"}},
               {"capabilities", {{"tools", {{"listChanged", false}}}}},
               {"instructions",
                json::parse(body(R"({"method":"initialize","id":1})", scope::kReview))["result"]["instructions"]},
               {"ttlMs", 0},
               {"cacheScope", "private"},
               {"_meta", meta}};
  EXPECT_EQ(discover["result"], want);
  // The envelope's key written with an escape is the same key.
  std::string escaped = modernRequest("e", "server/discover").dump();
  escaped.replace(escaped.find("_meta"), 5, "\\u005fmeta");
  mcpAnswer viaEscape = post(escaped, modernHeaders("server/discover"), scope::kReview);
  EXPECT_EQ(parseJSON(viaEscape.text).value_or(json())["result"], want) << viaEscape.text;

  json tools = result(modernRequest(0, "tools/list"), modernHeaders("tools/list"))["result"];
  EXPECT_EQ(tools["tools"], json::parse(body(R"({"method":"tools/list","id":1})", scope::kReview))["result"]["tools"]);
  EXPECT_EQ(tools["resultType"], "complete");
  EXPECT_EQ(tools["ttlMs"], 0);
  EXPECT_EQ(tools["cacheScope"], "private");
  EXPECT_EQ(tools["_meta"], meta);
  for (const char* m : {"prompts/list", "resources/list"}) {
    std::string member = std::string(m).substr(0, std::string(m).find('/'));
    json r = result(modernRequest(1, m), modernHeaders(m))["result"];
    EXPECT_EQ(r, (json{{member, json::array()},
                       {"resultType", "complete"},
                       {"ttlMs", 0},
                       {"cacheScope", "private"},
                       {"_meta", meta}}))
        << m;
  }

  // A tool call: the legacy result plus the modern members, and the same "tool" event. The tool name may come
  // Base64-encoded in its header; header names are matched in any case.
  json callParams = {{"name", "jobs_list"}, {"arguments", {{"status", "open"}}}};
  json legacy = json::parse(
      body(json{{"id", 1}, {"method", "tools/call"}, {"params", callParams}}.dump(), scope::kReview))["result"];
  auto headers = modernHeaders("tools/call", "=?base64?" + base64("jobs_list") + "?=");
  headers[0].name = "mcp-protocol-version";
  json modern = result(modernRequest(2, "tools/call", callParams), headers)["result"];
  EXPECT_EQ(modern["resultType"], "complete");
  EXPECT_EQ(modern["_meta"], meta);
  modern.erase("resultType");
  modern.erase("_meta");
  EXPECT_EQ(modern, legacy);
  std::vector<json> ev = events();
  ASSERT_EQ(ev.size(), 2u);
  for (const char* k : {"event", "scope", "tool", "job", "ok"}) EXPECT_EQ(ev[0][k], ev[1][k]) << k;

  // Errors of the call stay JSON-RPC errors at status 200.
  json unknown = result(modernRequest(3, "tools/call", {{"name", "nope"}}), modernHeaders("tools/call", "nope"));
  EXPECT_EQ(unknown["error"], (json{{"code", -32602}, {"message", "unknown tool \"nope\""}}));
  json bad = result(modernRequest(4, "tools/call", {{"name", 5}}), modernHeaders("tools/call"));
  EXPECT_EQ(bad["error"], (json{{"code", -32602}, {"message", "invalid params"}}));

  // A notification with the envelope gets 202 in this revision too.
  json note = modernRequest(nullptr, "notifications/cancelled");
  note.erase("id");
  mcpAnswer n = post(note.dump(), modernHeaders("notifications/cancelled"));
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.text, "");
}

// Legacy requests keep their exact bytes whatever version header they come with, unless it names the modern
// revision.
TEST_F(endpointTest, legacyHeadersChangeNothing) {
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string init = R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
  std::string batch = "[" + ping + "]";
  for (const char* v : {"2025-11-25", "2025-06-18", "2024-11-05", "nonsense", "2026-7-28", ""}) {
    std::vector<httpHeader> h = {{"MCP-Protocol-Version", v}, {"Mcp-Method", "other"}, {"Mcp-Session-Id", "s"}};
    for (const std::string& b : {ping, init, batch}) {
      mcpAnswer a = post(b, h);
      EXPECT_EQ(a.status, 200) << v << " " << b;
      EXPECT_EQ(a.text, body(b)) << v << " " << b;
    }
  }
  EXPECT_EQ(json::parse(body(init))["result"]["protocolVersion"], "2025-06-18");
}

TEST(stampModernTest, keepsTheResultsOwnMeta) {
  json info = {{"name", "n"}, {"version", "v"}};
  json r = {{"content", json::array()}, {"_meta", {{"cad", 1}}}, {"resultType", "input_required"}};
  stampModern(r, info);
  EXPECT_EQ(r, (json{{"content", json::array()},
                     {"_meta", {{"cad", 1}, {"io.modelcontextprotocol/serverInfo", info}}},
                     {"resultType", "complete"}}));
  json odd = {{"content", json::array()}, {"_meta", "x"}};
  stampModern(odd, info);
  EXPECT_EQ(odd["_meta"], (json{{"io.modelcontextprotocol/serverInfo", info}}));
  json notObject = 42;
  stampModern(notObject, info);
  EXPECT_EQ(notObject, 42);
}

}  // namespace
}  // namespace dw
