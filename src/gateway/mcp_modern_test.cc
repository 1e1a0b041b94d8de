/*
 * Tests the modern revision mostly from end to end: the helpers build a request and matching
 * headers, a test bends one part of them, and post sends both to the fixture's endpoint. Answers
 * are checked for status, error code and echoed id, or against the legacy answer to the same
 * question, so the two eras cannot drift apart unnoticed. The fixture's recorded events show
 * whether a tool ran. The last test calls stampModern directly.
 */
#include "gateway/mcp_modern.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/text.h"
#include "base/version.h"
#include "gateway/mcp_endpoint.h"
#include "support/server_fixture.h"

namespace dw {
namespace {

using test::endpointTest;

// Requests of revision 2026-07-28: the _meta envelope in the body, the version and method (and tool name) in
// headers, as the clients of that revision send them.
json modernRequest(const json& id, const std::string& method, json params = json::object()) {
  // A complete envelope that passes checkModern. Client info is optional there, but it is included
  // so that tests can damage it.
  json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()},
               {"io.modelcontextprotocol/clientInfo", {{"name", "test"}, {"version", "1"}}}};
  // params is this function's own copy, so the caller's object stays without the envelope.
  // modernAnswers relies on that when it sends the same callParams in both eras.
  params["_meta"] = meta;
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// The version header stays at index 0, since modernAnswers renames it by position. An empty name
// leaves Mcp-Name out, which suits every method but tools/call.
std::vector<httpHeader> modernHeaders(const std::string& method, const std::string& name = "") {
  std::vector<httpHeader> h = {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
  if (!name.empty()) h.push_back({"Mcp-Name", name});
  return h;
}

// Takes the list by value, so the base headers shared by many rows are not altered. The name is
// matched in its exact case here.
std::vector<httpHeader> without(std::vector<httpHeader> h, std::string_view name) {
  std::erase_if(h, [&](const httpHeader& x) { return x.name == name; });
  return h;
}

// The old entry is removed first, so the header is sent once, with the new value, and a row tests
// a wrong value and not a duplicate.
std::vector<httpHeader> with(std::vector<httpHeader> h, std::string name, std::string value) {
  h = without(std::move(h), name);
  h.push_back({std::move(name), std::move(value)});
  return h;
}

// Each row departs from a request that would otherwise be accepted, or uses a method, body or
// batch that the era refuses. The status, code and id together show which check answered, and that
// the id survived the refusal.
TEST_F(endpointTest, modernRejections) {
  const std::string kMeta = "io.modelcontextprotocol/";
  json call = modernRequest("c-1", "tools/call", {{"name", "jobs_list"}, {"arguments", json::object()}});
  auto callHeaders = modernHeaders("tools/call", "jobs_list");
  json list = modernRequest(7, "tools/list");
  auto listHeaders = modernHeaders("tools/list");
  // A null value removes the key, except for protocolVersion, where null is stored as the value.
  // Removing that key would take away the claim itself, and the request would be refused as
  // unclaimed before checkModern saw its envelope. req is a copy, so list stays intact for the
  // next row.
  auto withMeta = [&](json req, const std::string& key, const json& value) {
    if (value.is_null() && key != "protocolVersion") {
      req["params"]["_meta"].erase(kMeta + key);
    } else {
      req["params"]["_meta"][kMeta + key] = value;
    }
    return req;
  };
  // These bodies lack the claim, so under a modern header they are refused by unclaimedRejection.
  // Their ids, 3 and 4, differ from the 7 of the claimed list request, so an answer can be matched
  // to its body.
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
    // Null for the batch rows, because the refusal is for the whole body and not for one message
    // in it.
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
    // Fatal, because the lines below read through got.
    ASSERT_TRUE(got) << c.what << ": " << a.text;
    EXPECT_EQ((*got)["id"], c.id) << c.what;
    EXPECT_EQ((*got)["error"]["code"], c.code) << c.what;
    EXPECT_FALSE((*got)["error"]["message"].get<std::string>().empty()) << c.what;
    EXPECT_FALSE(got->contains("result")) << c.what;
  }
  // The unsupported version names what is served and what was asked for.
  mcpAnswer old = post(withMeta(list, "protocolVersion", "2025-06-18").dump(),
                       with(listHeaders, "MCP-Protocol-Version", "2025-06-18"));
  // The whole text is pinned here, member order included. Inside data, "requested" comes before
  // "supported" although checkModern lists them the other way round, because the JSON object sorts
  // its keys.
  EXPECT_EQ(old.text, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol version",)"
                      R"("data":{"requested":"2025-06-18","supported":["2026-07-28"]}}})");
  // The version header is left in place, so the check gets past it and names the method header.
  // The code -32020 alone would not tell the two apart.
  EXPECT_EQ(parseJSON(post(list.dump(), without(listHeaders, "Mcp-Method")).text)->at("error").at("message"),
            "missing header Mcp-Method");
  // No refusal ran a tool.
  EXPECT_TRUE(events().empty());
}

TEST_F(endpointTest, modernAnswers) {
  // Returns the whole JSON-RPC response, not its "result" member, and requires status 200. A body
  // that does not parse becomes null, and indexing that gives null again, so the comparisons that
  // follow fail instead of throwing.
  auto result = [&](const json& req, const std::vector<httpHeader>& headers, scope sc = scope::kReview) {
    mcpAnswer a = post(req.dump(), headers, sc);
    EXPECT_EQ(a.status, 200) << a.text;
    return parseJSON(a.text).value_or(json());
  };
  json info = {{"name", "zem-deskward-review"}, {"version", kVersion}};
  json meta = {{"io.modelcontextprotocol/serverInfo", info}};

  json discover = result(modernRequest("server-discover-probe-1", "server/discover"), modernHeaders("server/discover"));
  EXPECT_EQ(discover["id"], "server-discover-probe-1");
  // Compared as a whole, so an extra member in the result fails too. The instructions are taken
  // from a legacy initialize under the same scope, which ties both eras to one text without
  // repeating it here.
  json want = {{"resultType", "complete"},
               {"supportedVersions", {"2026-07-28"}},
               {"capabilities",
                {{"tools", {{"listChanged", false}}},
                 {"prompts", {{"listChanged", false}}},
                 {"resources", {{"listChanged", false}}}}},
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
  // The tool list must equal the legacy one for the same scope; the modern members are checked one
  // by one beside it.
  EXPECT_EQ(tools["tools"], json::parse(body(R"({"method":"tools/list","id":1})", scope::kReview))["result"]["tools"]);
  EXPECT_EQ(tools["resultType"], "complete");
  EXPECT_EQ(tools["ttlMs"], 0);
  EXPECT_EQ(tools["cacheScope"], "private");
  EXPECT_EQ(tools["_meta"], meta);
  struct emptyList {
    const char* method;
    const char* member;
  } lists[] = {
      {"prompts/list", "prompts"}, {"resources/list", "resources"}, {"resources/templates/list", "resourceTemplates"}};
  for (const auto& [m, member] : lists) {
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
  // The legacy call goes first, so its event is ev[0] and the modern one is ev[1].
  json legacy = json::parse(
      body(json{{"id", 1}, {"method", "tools/call"}, {"params", callParams}}.dump(), scope::kReview))["result"];
  auto headers = modernHeaders("tools/call", "=?base64?" + base64("jobs_list") + "?=");
  // Changes the case of the version header at index 0. If the lookup minded case, checkModern
  // would report the header as missing.
  headers[0].name = "mcp-protocol-version";
  json modern = result(modernRequest(2, "tools/call", callParams), headers)["result"];
  EXPECT_EQ(modern["resultType"], "complete");
  EXPECT_EQ(modern["_meta"], meta);
  // Once the two modern members are gone, nothing may remain that the legacy result lacks. Their
  // values were checked just above.
  modern.erase("resultType");
  modern.erase("_meta");
  EXPECT_EQ(modern, legacy);
  std::vector<json> ev = events();
  // Exactly two: the discovery and list requests sent earlier in this test must not record events.
  // The check is fatal because the loop indexes both entries.
  ASSERT_EQ(ev.size(), 2u);
  for (const char* k : {"event", "scope", "tool", "job", "ok"}) EXPECT_EQ(ev[0][k], ev[1][k]) << k;

  // Errors of the call stay JSON-RPC errors at status 200.
  json unknown = result(modernRequest(3, "tools/call", {{"name", "nope"}}), modernHeaders("tools/call", "nope"));
  EXPECT_EQ(unknown["error"], (json{{"code", -32602}, {"message", "unknown tool \"nope\""}}));
  // No Mcp-Name is sent, and none is demanded, because the name is the number 5. The request
  // passes checkModern and fails in readToolCall, so it gets status 200 with an error and not a
  // 400.
  json bad = result(modernRequest(4, "tools/call", {{"name", 5}}), modernHeaders("tools/call"));
  EXPECT_EQ(bad["error"], (json{{"code", -32602}, {"message", "invalid params"}}));

  // A notification with the envelope gets 202 in this revision too.
  json note = modernRequest(nullptr, "notifications/cancelled");
  note.erase("id");
  mcpAnswer n = post(note.dump(), modernHeaders("notifications/cancelled"));
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.text, "");
}

// Ids of any size are echoed as written in the answers and refusals of the revision too.
TEST_F(endpointTest, modernIdsAreEchoedAsWritten) {
  // 1e400, -1e400 and the run of 400 sevens exceed the range of a double, whose largest value is
  // about 1.8e308. 1.5e308 lies just inside it, and 123 is the ordinary case.
  for (std::string id : {std::string("1e400"), std::string("-1e400"), std::string(400, '7'), std::string("1.5e308"),
                         std::string("123")}) {
    // A json value cannot hold 1e400, so the request is built with the string "ID" and the number
    // is put in as text afterwards. The 4 replaced characters are the two letters and their
    // quotes, which leaves a bare number.
    auto withID = [&](json req) {
      std::string text = req.dump();
      text.replace(text.find(R"("ID")"), 4, id);
      return text;
    };
    std::string discover = withID(modernRequest("ID", "server/discover"));
    mcpAnswer a = post(discover, modernHeaders("server/discover"), scope::kReview);
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_TRUE(a.text.starts_with(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{)")) << a.text;
    // The answer as a whole may not parse, since it repeats the id. rawObject splits it into
    // members without building values, and then just the result is parsed.
    auto members = rawObject(a.text);
    ASSERT_TRUE(members) << a.text;
    EXPECT_EQ(members->back().key, "result");
    EXPECT_EQ(parseJSON(members->back().raw).value_or(json())["resultType"], "complete") << a.text;

    a = post(withID(modernRequest("ID", "ping")), modernHeaders("ping"));
    EXPECT_EQ(a.status, 404) << id;
    EXPECT_EQ(a.text,
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"method not found: ping"}})");

    // The same body without the envelope, to show that the refusal of an unclaimed request echoes
    // the id as well.
    json unclaimed = {{"jsonrpc", "2.0"}, {"id", "ID"}, {"method", "tools/list"}};
    a = post(withID(unclaimed), modernHeaders("tools/list"));
    EXPECT_EQ(a.status, 400) << id;
    EXPECT_TRUE(a.text.starts_with(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32602,)")) << a.text;

    // In the params, which are built into values, such a number is a parse error as in the legacy revisions.
    json call = modernRequest("ID", "tools/call", {{"name", "jobs_list"}, {"arguments", {{"a", "BIG"}}}});
    // The number now stands in two places: as the id, where any size is kept, and as argument "a",
    // which is built into a value. The 5 replaced characters are "BIG" with its quotes.
    std::string text = withID(call);
    text.replace(text.find(R"("BIG")"), 5, id);
    a = post(text, modernHeaders("tools/call", "jobs_list"));
    // The same text decides the outcome: 123 parses, so the call gets a result, while 1e400 does
    // not and fails the message. In that case readMessage returns no message at all, so the error
    // carries a null id although the id itself was readable.
    if (validJSON(id)) {
      EXPECT_TRUE(a.text.starts_with(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{)")) << a.text;
    } else {
      EXPECT_EQ(a.text, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
    }
  }
}

// Discovery announces exactly the lists that are answered: each capability it names has its list method, and
// each list method the era answers is named. The legacy handshake keeps announcing tools alone and keeps
// refusing the resource templates it never had.
TEST_F(endpointTest, discoveryMatchesWhatIsAnswered) {
  // Maps each capability to the method that lists it. resources/templates/list has no entry, since
  // no capability of its own stands for it; it is covered by the array below.
  const std::map<std::string, std::string> listOf = {
      {"tools", "tools/list"}, {"prompts", "prompts/list"}, {"resources", "resources/list"}};
  const char* lists[] = {"tools/list", "prompts/list", "resources/list", "resources/templates/list"};
  for (scope sc : {scope::kFull, scope::kReview}) {
    const char* where = scopeName(sc);
    mcpAnswer d = post(modernRequest(1, "server/discover").dump(), modernHeaders("server/discover"), sc);
    json caps = parseJSON(d.text).value_or(json())["result"]["capabilities"];
    ASSERT_TRUE(caps.is_object()) << where << ": " << d.text;
    // Collected so that the check runs both ways: the loop refuses a name that listOf lacks, and
    // the line after it refuses a listOf entry that was not announced.
    std::set<std::string> announced;
    for (const auto& [name, value] : caps.items()) {
      announced.insert(name);
      EXPECT_EQ(value, (json{{"listChanged", false}})) << where << " " << name;
      ASSERT_TRUE(listOf.contains(name)) << where << ": announces " << name << ", which nothing answers";
    }
    for (const auto& [cap, method] : listOf) EXPECT_TRUE(announced.contains(cap)) << where << ": " << cap;
    for (const char* m : lists) {
      mcpAnswer a = post(modernRequest(2, m).dump(), modernHeaders(m), sc);
      json got = parseJSON(a.text).value_or(json());
      EXPECT_EQ(a.status, 200) << where << " " << m;
      EXPECT_EQ(got["result"]["resultType"], "complete") << where << " " << m << ": " << a.text;
    }

    // The legacy handshake names tools alone, even though prompts/list and resources/list are
    // answered with empty lists in that era, as the checks below show.
    json init = json::parse(body(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", sc))["result"];
    EXPECT_EQ(init["capabilities"], (json{{"tools", {{"listChanged", false}}}})) << where;
    EXPECT_EQ(
        body(R"({"jsonrpc":"2.0","id":5,"method":"resources/templates/list"})", sc),
        R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"method not found: resources/templates/list"}})")
        << where;
    EXPECT_EQ(body(R"({"jsonrpc":"2.0","id":6,"method":"prompts/list"})", sc),
              R"({"jsonrpc":"2.0","id":6,"result":{"prompts":[]}})")
        << where;
    EXPECT_EQ(body(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", sc),
              R"({"jsonrpc":"2.0","id":7,"result":{"resources":[]}})")
        << where;
  }
}

// Legacy requests keep their exact bytes whatever version header they come with, unless it names the modern
// revision.
TEST_F(endpointTest, legacyHeadersChangeNothing) {
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string init = R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
  std::string batch = "[" + ping + "]";
  // The three dates sort before 2026-07-28. The other values fail the date form: "2026-7-28" has 9
  // characters, and as plain text it would sort after the constant, because "7" follows "0".
  for (const char* v : {"2025-11-25", "2025-06-18", "2024-11-05", "nonsense", "2026-7-28", ""}) {
    // Mcp-Method contradicts every body sent here. That must not matter, because headers are
    // compared with the body just for a request that makes the modern claim.
    std::vector<httpHeader> h = {{"MCP-Protocol-Version", v}, {"Mcp-Method", "other"}, {"Mcp-Session-Id", "s"}};
    for (const std::string& b : {ping, init, batch}) {
      mcpAnswer a = post(b, h);
      EXPECT_EQ(a.status, 200) << v << " " << b;
      EXPECT_EQ(a.text, body(b)) << v << " " << b;
    }
  }
  // The client asks for 2025-11-25 and is answered with 2025-06-18, so the requested version is
  // not simply echoed.
  EXPECT_EQ(json::parse(body(init))["result"]["protocolVersion"], "2025-06-18");
}

// The result's own "cad" entry survives beside the server info, while its resultType
// "input_required" is overwritten with "complete".
TEST(stampModernTest, keepsTheResultsOwnMeta) {
  json info = {{"name", "n"}, {"version", "v"}};
  json r = {{"content", json::array()}, {"_meta", {{"cad", 1}}}, {"resultType", "input_required"}};
  stampModern(r, info);
  EXPECT_EQ(r, (json{{"content", json::array()},
                     {"_meta", {{"cad", 1}, {"io.modelcontextprotocol/serverInfo", info}}},
                     {"resultType", "complete"}}));
  // A _meta that is a string cannot take a member, so it is replaced by an object and its old
  // value is lost.
  json odd = {{"content", json::array()}, {"_meta", "x"}};
  stampModern(odd, info);
  EXPECT_EQ(odd["_meta"], (json{{"io.modelcontextprotocol/serverInfo", info}}));
  // A plain number has no place for members; it must come back as 42, without an exception.
  json notObject = 42;
  stampModern(notObject, info);
  EXPECT_EQ(notObject, 42);
}

}  // namespace
}  // namespace dw
