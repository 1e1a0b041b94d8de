/*
 * Table-driven tests for the two readers and isRequest, run on literal text without a server. Each
 * row holds an input and what must come out, and one loop per test walks the rows. Ids and params
 * are compared as raw text, which shows that they pass through unchanged, while tool arguments are
 * compared as built values.
 */
#include "gateway/mcp_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dw {
namespace {

TEST(readMessageTest, readsTheMembersOfOneMessage) {
  // The brackets are balanced, so depth alone is what makes the row that uses this text fail.
  std::string deep = std::string(300, '[') + std::string(300, ']');
  struct tc {
    std::string in;
    // When false, the loop skips the remaining columns, so their values in those rows mean
    // nothing.
    bool ok;
    const char* method;
    // An id written as null is present with the text "null", which differs from nullptr here;
    // neither makes a request.
    const char* id;      // the id's text as written; nullptr: no id
    const char* params;  // the params' text as written; nullptr: no params
    bool request;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true, "ping", "1", nullptr, true},
      {R"({"METHOD":"ping","ID":1.0,"other":[1]})", true, "ping", "1.0", nullptr, true},
      {R"({"method":"tools/call","id":"a","params":{"name":"x"}})", true, "tools/call", R"("a")", R"({"name":"x"})",
       true},
      {R"({"method":"ping","id":null})", true, "ping", "null", nullptr, false},
      {R"({"method":"notifications/initialized"})", true, "notifications/initialized", nullptr, nullptr, false},
      {R"({"id":1,"result":{}})", true, "", "1", nullptr, false},
      {" null ", true, "", nullptr, nullptr, false},
      {"5", false, "", nullptr, nullptr, false},
      {"[1]", false, "", nullptr, nullptr, false},
      {R"({"method":5,"id":1})", false, "", nullptr, nullptr, false},
      {R"({"method":"ping","id":1,"params":)" + deep + "}", false, "", nullptr, nullptr, false},
      // A number too large for a double is kept as written, except in the params, which are built into values.
      {R"({"method":"ping","id":-1e400})", true, "ping", "-1e400", nullptr, true},
      {R"({"method":"ping","id":[1E+400, 2],"other":1e999})", true, "ping", "[1E+400, 2]", nullptr, true},
      {R"({"method":"ping","id":1,"params":{"a":[1e400]}})", false, "", nullptr, nullptr, false},
      {R"({"method":"ping","id":1,"params":1e400})", false, "", nullptr, nullptr, false},
  };
  for (const tc& c : cases) {
    auto m = readMessage(c.in);
    // The fatal form is needed: reading through m below requires a value, so a wrong outcome has
    // to end the test here.
    ASSERT_EQ(m.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(m->method, c.method) << c.in;
    EXPECT_EQ(m->id.present, c.id != nullptr) << c.in;
    // A null pointer cannot be compared with a string, so the text is checked just when one is
    // expected.
    if (c.id) {
      EXPECT_EQ(m->id.text, c.id) << c.in;
    }
    EXPECT_EQ(m->params.present, c.params != nullptr) << c.in;
    if (c.params) {
      EXPECT_EQ(m->params.text, c.params) << c.in;
    }
    EXPECT_EQ(isRequest(*m), c.request) << c.in;
  }
}

TEST(readToolCallTest, takesANameAndObjectArguments) {
  struct tc {
    std::optional<std::string> params;  // nullopt: the message has none
    const char* name;                   // nullptr: not a tool call
    // A refused row holds null here, which is not read. The nested braces of the cad_echo row
    // build the object {"k":[1,"x"]}.
    json arguments;
  } cases[] = {
      {R"({"name":"jobs_list"})", "jobs_list", json::object()},
      {R"({"name":"a","arguments":null})", "a", json::object()},
      {R"({"NAME":"cad_echo","arguments":{"k":[1,"x"]}})", "cad_echo", {{"k", {1, "x"}}}},
      {std::nullopt, nullptr, nullptr},
      {"null", nullptr, nullptr},
      {R"({"name":""})", nullptr, nullptr},
      {R"({"arguments":{}})", nullptr, nullptr},
      {R"({"name":5})", nullptr, nullptr},
      {R"({"name":"a","arguments":5})", nullptr, nullptr},
      {R"({"name":"a","arguments":[]})", nullptr, nullptr},
      {R"("jobs_list")", nullptr, nullptr},
  };
  for (const tc& c : cases) {
    // Presence and text are set apart, so absent params and params written as "null" reach
    // readToolCall as two different inputs, both refused.
    rawText params{c.params.has_value(), c.params.value_or("")};
    auto call = readToolCall(params);
    std::string what = c.params.value_or("(none)");
    ASSERT_EQ(call.has_value(), c.name != nullptr) << what;
    if (!call) continue;
    EXPECT_EQ(call->name, c.name) << what;
    EXPECT_EQ(call->arguments, c.arguments) << what;
  }
}

}  // namespace
}  // namespace dw
