/*
 * Tests the proxy in two layers. The cadDefinition tests are pure JSON in and out; the
 * cadProxyTest ones run real calls through cadCall against a job folder "job-1" and a CAD child
 * process. Sessions outlive a single call, so within a test the order matters: the first call of a
 * session carries the restart note, and several tests spend a new_drawing on that before they look
 * at an answer.
 */
#include "tools/cad_proxy.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/time.h"
#include "base/tool_result.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/events.h"
#include "support/jobs_fixture.h"
#include "support/results.h"
#include "tools/job_dirs.h"
#include "tools/tool_schemas.h"

namespace dw {
namespace {

namespace fs = std::filesystem;
using test::paramOf;
using test::textOf;

// The entry's own "job" (a number) and "path" must both give way to the shared properties, while
// "additionalProperties" is kept and "job" moves ahead of "path" in "required".
TEST(cadDefinitionTest, buildsTheSchemaAroundTheSharedJobProperty) {
  json entry = json::parse(R"({"name": "open", "description": "Open a drawing.",
    "inputSchema": {"type": "object", "properties": {"path": {"type": "string"}, "job": {"type": "number"}},
                    "required": ["path"], "additionalProperties": false}})");
  // Kept to show at the end that cadDefinition worked on a copy.
  json before = entry;
  EXPECT_EQ(
      writeJSON(cadDefinition(entry), true),
      "{\n"
      "  \"description\": \"Open a drawing. [Windows CAD workstation, job session]\",\n"
      "  \"inputSchema\": {\n"
      "    \"additionalProperties\": false,\n"
      "    \"properties\": {\n"
      "      \"job\": {\n"
      "        \"description\": \"Job id, e.g. \\\"plate-2026-11-25-01\\\" (letters, digits, '.', '_', '-').\",\n"
      "        \"type\": \"string\"\n"
      "      },\n"
      "      \"path\": {\n"
      "        \"description\": \"File path relative to the job folder, e.g. \\\"plate.dxf\\\" (save also exports "
      ".dwg, .pdf, .png, .svg).\",\n"
      "        \"type\": \"string\"\n"
      "      }\n"
      "    },\n"
      "    \"required\": [\n"
      "      \"job\",\n"
      "      \"path\"\n"
      "    ],\n"
      "    \"type\": \"object\"\n"
      "  },\n"
      "  \"name\": \"cad_open\"\n"
      "}");
  EXPECT_EQ(entry, before);

  // Entries with a missing or malformed schema, then the path rule: "save" gets the shared path
  // property but does not require it, while a tool named "x" keeps its own. $J and $P mark where
  // the shared job and path properties go.
  struct tc {
    const char* entry;
    const char* schema;
  } cases[] = {
      {R"({"name": "x"})", R"({"properties":{"job":$J},"required":["job"],"type":"object"})"},
      {R"({"name": "x", "inputSchema": "text"})", R"({"properties":{"job":$J},"required":["job"],"type":"object"})"},
      {R"({"name": "x", "inputSchema": {"properties": [1], "required": "a", "type": "array"}})",
       R"({"properties":{"job":$J},"required":["job"],"type":"array"})"},
      {R"({"name": "x", "inputSchema": {"required": ["a", "job", "b", "job"]}})",
       R"({"properties":{"job":$J},"required":["job","a","b"],"type":"object"})"},
      {R"({"name": "save", "inputSchema": {"properties": {"path": {"type": "number"}, "fmt": {"type": "string"}}}})",
       R"({"properties":{"fmt":{"type":"string"},"job":$J,"path":$P},"required":["job"],"type":"object"})"},
      {R"({"name": "x", "inputSchema": {"properties": {"path": {"type": "number"}}}})",
       R"({"properties":{"job":$J,"path":{"type":"number"}},"required":["job"],"type":"object"})"},
  };
  std::string job = writeJSON(jobProperty());
  std::string path =
      R"({"description":"File path relative to the job folder, e.g. \"plate.dxf\" (save also exports .dwg, .pdf, .png, .svg).","type":"string"})";
  for (const tc& c : cases) {
    std::string want = c.schema;
    // The loop ends because the inserted text holds no "$J" itself.
    for (size_t at; (at = want.find("$J")) != std::string::npos;) want.replace(at, 2, job);
    for (size_t at; (at = want.find("$P")) != std::string::npos;) want.replace(at, 2, path);
    json def = cadDefinition(json::parse(c.entry));
    EXPECT_EQ(writeJSON(def["inputSchema"]), want) << c.entry;
    // These entries have no description, so the suffix stands alone with its leading blank.
    EXPECT_EQ(def["description"], " [Windows CAD workstation, job session]") << c.entry;
  }
}

TEST(cadDefinitionTest, namedToolsGetTheGatewaysTitleAndHints) {
  // The entry's own title and annotations never pass: the named tools get ours (the whole table is checked over
  // tools/list in gateway/tool_list_test.cc), names that merely resemble them get none, and the rest of the
  // definition is what an entry without them gives.
  auto entry = [](const std::string& name, bool own) {
    json e = {{"name", name}, {"description", "d."}, {"inputSchema", {{"properties", {{"x", {{"type", "number"}}}}}}}};
    // With own set, the entry claims to be read-only, which must not reach the definition of
    // "script".
    if (own) {
      e["title"] = "Theirs";
      e["annotations"] = {{"readOnlyHint", true}, {"destructiveHint", false}};
    }
    return e;
  };
  struct tc {
    const char* name;
    const char* title;  // nullptr: no title and no annotations
    const char* hints;  // readOnly, destructive, idempotent, openWorld as "1"/"0"
  } cases[] = {
      {"render", "Render drawing", "1010"}, {"save", "Save drawing", "0010"}, {"script", "Run CAD script", "0100"},
      {"new_drawing", nullptr, nullptr},    {"open", nullptr, nullptr},       {"Render", nullptr, nullptr},
      {"render_all", nullptr, nullptr},     {"scrip", nullptr, nullptr},
  };
  for (const tc& c : cases) {
    json def = cadDefinition(entry(c.name, true));
    // Equal with and without the entry's own title and annotations, so nothing of them got
    // through.
    EXPECT_EQ(def, cadDefinition(entry(c.name, false))) << c.name;
    json bare = def;
    bare.erase("title");
    bare.erase("annotations");
    // Name, description and input schema are what remains.
    EXPECT_EQ(bare.size(), 3u) << c.name;
    EXPECT_EQ(bare["name"], "cad_" + std::string(c.name));
    EXPECT_EQ(bare["description"], "d. [Windows CAD workstation, job session]") << c.name;
    EXPECT_EQ(bare["inputSchema"]["properties"]["x"], (json{{"type", "number"}})) << c.name;
    if (!c.title) {
      // Nothing was erased from def to make bare, so it had neither title nor annotations.
      EXPECT_EQ(def, bare) << c.name;
      continue;
    }
    EXPECT_EQ(def["title"], c.title) << c.name;
    // "1010" for render reads as read-only and idempotent, neither destructive nor open-world.
    json want = {{"readOnlyHint", c.hints[0] == '1'},
                 {"destructiveHint", c.hints[1] == '1'},
                 {"idempotentHint", c.hints[2] == '1'},
                 {"openWorldHint", c.hints[3] == '1'}};
    EXPECT_EQ(def["annotations"], want) << c.name;
  }
}

// Gives each test a fixture of its own with the job folder already made, since cadCall refuses a
// job that is not open.
class cadProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DW_NEED_STANDIN();
    f_ = std::make_unique<test::jobsFixture>();
    fs::create_directories(f_->workRoot / "job-1");
  }
  void TearDown() override { f_.reset(); }
  result<json> call(const std::string& name, json args, const context& ctx = context()) {
    // Filled in only when absent, so a test may still name another job.
    if (!args.contains("job")) args["job"] = "job-1";
    return cadCall(f_->deps, ctx, name, args);
  }
  fs::path jobFolder() const { return f_->workRoot / "job-1"; }

  // Built together with the test object, so it is in place before SetUp makes the fixture;
  // declared ahead of f_, it is also destroyed after it.
  test::envVar testTools_{"DRAFTMILL_STANDIN_TEST_TOOLS", "1"};
  std::unique_ptr<test::jobsFixture> f_;
};

TEST_F(cadProxyTest, listsTheCatalogWithoutHiddenTools) {
  std::vector<json> defs = cadTools(f_->deps);
  std::vector<std::string> names;
  for (const json& d : defs) names.push_back(d["name"]);
  // The order is compared as well, so the list must follow the catalog's. The "screenshot" and
  // "ui_" tools are absent here although a later test calls them.
  EXPECT_EQ(names, (std::vector<std::string>{"cad_new_drawing", "cad_open", "cad_save", "cad_command_line",
                                             "cad_execute", "cad_script", "cad_inspect_drawing", "cad_query_entities",
                                             "cad_render", "cad_sleep", "cad_echo", "cad_big", "cad_deep",
                                             "cad_null_result", "cad_no_result", "cad_not_object"}));
  for (const json& d : defs) {
    EXPECT_EQ(d["inputSchema"]["required"][0], "job") << d["name"];
    EXPECT_EQ(d["inputSchema"]["properties"]["job"], jobProperty()) << d["name"];
  }
  // defs[3] is cad_command_line, whose own required argument must survive behind "job".
  EXPECT_EQ(writeJSON(defs[3]["inputSchema"]["required"]), R"(["job","command"])");
}

// One missing program shows both effects: an empty list with a logged event, and calls refused as
// unknown tools.
TEST_F(cadProxyTest, catalogFailureIsLoggedAndCallsAreUnknown) {
  f_.reset();
  test::jobsFixture broken;
  broken.cfg.DraftmillCLI = utf8Of(broken.root.path() / "no-such-draftmill");
  // The fixture's own pool was built before the path was changed, so a second one is made over the
  // broken configuration.
  cadPool pool(broken.cfg);
  toolDeps deps{broken.cfg, broken.fence, pool, broken.version, broken.links, broken.log, wallClock::now()};
  EXPECT_TRUE(cadTools(deps).empty());
  std::string logText = test::eventLogText(broken.logDir);
  // The first line alone is parsed; later events in the log would make the whole text invalid as
  // one JSON value.
  auto line = parseJSON(logText.substr(0, logText.find('\n')));
  ASSERT_TRUE(line) << logText;
  EXPECT_EQ((*line)["event"], "catalog_error");
  EXPECT_TRUE((*line)["error"].get<std::string>().starts_with("start Draftmill: ")) << logText;
  // Checked on the raw text because a parsed object no longer shows which key was written first.
  EXPECT_TRUE(logText.starts_with("{\"error\":")) << logText;

  // The job is looked up before the tool name, so without this folder the call would fail on the
  // job instead.
  fs::create_directories(broken.workRoot / "job-1");
  // A name the working catalog does have, so its being unknown comes from the catalog failure
  // alone.
  auto got = cadCall(deps, context(), "command_line", json{{"job", "job-1"}, {"command", "x"}});
  EXPECT_EQ(paramOf(got), "unknown tool \"cad_command_line\"");
}

// Several rows break two rules at once, and the error tells which check ran first: "nope" with the
// job "a..b" reports the job, not the tool. The job " missing " comes back without its blanks,
// since it is trimmed before use.
TEST_F(cadProxyTest, checksComeInOrder) {
  struct tc {
    const char* name;
    json args;
    const char* param;  // the paramError, or nullptr for the plain error below
    const char* plain;
  } cases[] = {
      {"nope", {{"job", "a..b"}}, kBadJobID, nullptr},
      {"nope", {{"job", 42}}, kBadJobID, nullptr},
      {"command_line", {{"job", " missing "}}, nullptr, "job \"missing\" is not open; call job_open first"},
      {"nope", {{"job", "missing"}}, nullptr, "job \"missing\" is not open; call job_open first"},
      {"nope", {}, "unknown tool \"cad_nope\"", nullptr},
      {"", {}, "unknown tool \"cad_\"", nullptr},
      {"Open", {{"path", "a.dxf"}}, "unknown tool \"cad_Open\"", nullptr},
      {"open", {}, kPathRequired, nullptr},
      {"open", {{"path", 7}}, kPathRequired, nullptr},
      {"open", {{"path", "../other/a.dxf"}}, kPathOutside, nullptr},
      {"open", {{"path", "C:\\a.dxf"}}, kPathNotRelative, nullptr},
      {"save", {{"path", "a/../../a.dxf"}}, kPathOutside, nullptr},
      {"save", {{"path", "plate.txt"}}, kBadSaveExtension, nullptr},
      {"save", {{"path", "plate"}}, kBadSaveExtension, nullptr},
      {"save", {{"path", "sub.dxf/plate"}}, kBadSaveExtension, nullptr},
      {"save", {{"path", "plate.dxf.bak"}}, kBadSaveExtension, nullptr},
  };
  for (const tc& c : cases) {
    json args = c.args;
    // Rows without a job get one that exists, so they reach the later checks. A row written as {}
    // holds null, which becomes an object on this assignment.
    if (!args.contains("job")) args["job"] = "job-1";
    auto got = cadCall(f_->deps, context(), c.name, args);
    ASSERT_FALSE(got) << c.name << " " << args.dump();
    if (c.param) {
      EXPECT_EQ(paramOf(got), c.param) << c.name << " " << args.dump();
    } else {
      // A null paramMessage tells a plain error from a paramError, whose text alone could look the
      // same.
      EXPECT_EQ(got.error().paramMessage(), nullptr) << c.name;
      EXPECT_EQ(got.error().text(), c.plain) << c.name;
    }
  }
  // None of them got as far as starting a session.
  EXPECT_EQ(f_->pool.count(), 0);
}

// Follows the session through its starts: the note must come with a call that started one, and
// never with a call that found it running.
TEST_F(cadProxyTest, restartNoteLeadsTheFirstCallOfANewSession) {
  auto first = call("command_line", {{"command", "rectang 0,0 100,60"}});
  ASSERT_TRUE(first) << first.error().text();
  // The note and the tool's own answer.
  ASSERT_EQ((*first)["content"].size(), 2u);
  EXPECT_EQ((*first)["content"][0], textItem(kRestartNote));
  auto second = call("command_line", {{"command", "circle 50,30 10"}});
  ASSERT_TRUE(second);
  // The session from the first call is still there, so the answer comes alone.
  EXPECT_EQ((*second)["content"].size(), 1u);

  for (const char* name : {"new_drawing", "open"}) {
    // Stopping the session makes the next call start a new one, the case in which other tools
    // would get the note.
    ASSERT_TRUE(f_->pool.stop("job-1"));
    // The file need not exist: the call still gives a result, and the missing note is what counts.
    json args = std::string(name) == "open" ? json{{"path", "missing.dxf"}} : json::object();
    auto fresh = call(name, args);
    ASSERT_TRUE(fresh) << name;
    ASSERT_EQ((*fresh)["content"].size(), 1u) << name;
    EXPECT_NE((*fresh)["content"][0]["text"], kRestartNote) << name;
  }

  ASSERT_TRUE(f_->pool.stop("job-1"));
  // This call starts a session too, but a null result has no content to put the note in and must
  // pass unchanged.
  auto null = call("null_result", json::object());
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
}

TEST_F(cadProxyTest, argumentsArriveWithoutJobAndWithExactIntegers) {
  // Starts the session, so that echo's answer is not led by the restart note.
  ASSERT_TRUE(call("new_drawing", json::object()));
  // n is 2^53 + 1, which a double would round to 9007199254740992, and u is the largest unsigned
  // 64-bit value, too big for a signed one. The path would be refused for "open" or "save"; for
  // "echo" it is an ordinary argument.
  json args = json::parse(R"({"job": "job-1", "n": 9007199254740993, "u": 18446744073709551615, "x": 0.5,
                              "path": "../elsewhere", "list": [1, "a", null], "obj": {"k": true}})");
  auto got = call("echo", args);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(
      textOf(*got),
      R"({"list":[1,"a",null],"n":9007199254740993,"obj":{"k":true},"path":"../elsewhere","u":18446744073709551615,"x":0.5})");
}

TEST_F(cadProxyTest, savePathIsConfinedAndKeepsItsCase) {
  ASSERT_TRUE(call("new_drawing", json::object()));
  ASSERT_TRUE(call("command_line", {{"command", "rectang 0,0 100,60"}}));
  // The blanks are trimmed and the extension is compared in lower case, but the name itself keeps
  // its capitals.
  auto saved = call("save", {{"path", " PLATE.DXF "}});
  ASSERT_TRUE(saved) << saved.error().text();
  std::string full = utf8Of(jobFolder() / "PLATE.DXF");
  EXPECT_EQ(textOf(*saved), "Saved " + full);
  EXPECT_TRUE(fs::exists(jobFolder() / "PLATE.DXF"));

  // The answer names the full path without "sub", so the CAD tool was given the resolved path and
  // not the client's text.
  auto opened = call("open", {{"path", "sub/../PLATE.DXF"}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(textOf(*opened).starts_with("Opened " + full + ": ")) << textOf(*opened);

  // Without a path, save is forwarded as it is; the CAD tool answers for itself.
  auto bare = call("save", json::object());
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["isError"], true);
}

// Leaving a tool out of the list does not block it: the name check asks the catalog, which still
// has it.
TEST_F(cadProxyTest, hiddenToolsAreCallableAndTheDeadlineComesFromTheContext) {
  auto shot = call("screenshot", json::object());
  ASSERT_TRUE(shot) << shot.error().text();
  // The last item is taken because this call started the session and the restart note comes first.
  EXPECT_EQ((*shot)["content"].back()["type"], "image");

  auto click = call("ui_click", {{"x", 1}, {"y", 2}});
  ASSERT_TRUE(click);

  // The tool would sleep 5 s and kCadTimeout allows 180 s, so only the context's 300 ms can end
  // this call.
  auto slow = call("sleep", {{"seconds", 5}}, context().withTimeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), kNoAnswerInTime);

  auto notObject = call("not_object", json::object());
  ASSERT_FALSE(notObject);
  // An answer of the wrong shape is a plain error, as the client's arguments were not at fault.
  EXPECT_EQ(notObject.error().paramMessage(), nullptr);
}

}  // namespace
}  // namespace dw
