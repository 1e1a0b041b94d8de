// The tool list as both protocol eras answer it, with the stand-in's catalog behind scope full: which tools carry
// a title and behaviour hints, and that every other byte of the list is what it was before they came.
#include <gtest/gtest.h>

#include <set>

#include "platform/crypto.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/server_fixture.h"

namespace dw {
namespace {

// The endpoint over a server whose CAD tool is the stand-in, with its normal catalog (no test tools).
class toolListTest : public test::endpointTest {
 protected:
  void SetUp() override {
    DW_NEED_STANDIN();
    endpointTest::SetUp();
    srv_.reset();
    cfg_.DraftmillCLI = test::standinCad();
    srv_ = std::make_unique<server>(cfg_);
  }

  json legacyTools(scope sc) {
    return json::parse(body(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", sc))["result"]["tools"];
  }
  json modernTools(scope sc) {
    json req = {{"jsonrpc", "2.0"},
                {"id", 2},
                {"method", "tools/list"},
                {"params",
                 {{"_meta",
                   {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientCapabilities", json::object()},
                    {"io.modelcontextprotocol/clientInfo", {{"name", "test"}, {"version", "1"}}}}}}}};
    mcpAnswer a = post(req.dump(), {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/list"}}, sc);
    EXPECT_EQ(a.status, 200) << a.text;
    return parseJSON(a.text).value_or(json())["result"]["tools"];
  }

  test::envVar testTools_{"DRAFTMILL_STANDIN_TEST_TOOLS", "0"};
};

struct hinted {
  const char* name;
  const char* title;
  bool readOnly, destructive, idempotent, openWorld;
  bool review;  // offered in scope review too
};

// What each tool does to the workstation, as a client is told before it calls it.
constexpr hinted kHinted[] = {
    {"jobs_list", "List jobs", true, false, true, false, true},
    {"job_manifest", "Read job manifest", true, false, true, false, true},
    {"job_files", "List job files", true, false, true, false, true},
    {"job_file_link", "Make download link", false, false, false, false, true},
    {"review_inspect", "Inspect drawing file", true, false, true, false, true},
    {"review_render", "Render drawing file", true, false, true, false, true},
    {"job_open", "Open job", false, false, true, false, false},
    {"job_publish", "Publish job", false, false, false, false, false},
    {"job_close", "Close job session", false, true, true, false, false},
    {"win_powershell", "Run PowerShell", false, true, false, true, false},
    {"win_screenshot", "Take screenshot", true, false, true, false, false},
    {"win_start_app", "Start program", false, true, false, true, false},
    {"win_system_info", "Show system info", true, false, true, false, false},
    {"cad_inspect_drawing", "Inspect drawing", true, false, true, false, false},
    {"cad_query_entities", "Query entities", true, false, true, false, false},
    {"cad_render", "Render drawing", true, false, true, false, false},
    {"cad_save", "Save drawing", false, false, true, false, false},
    {"cad_command_line", "Run CAD command", false, true, false, false, false},
    {"cad_execute", "Run CAD commands", false, true, false, false, false},
    {"cad_script", "Run CAD script", false, true, false, false, false},
};

// SHA-256 of the list with every "title" and "annotations" taken out, as it was written before tools had them:
// descriptions, schemas, names and order, byte for byte.
constexpr const char* kBareFull = "096006ed4ff3850a76fd41a6e07b39de406cee50898ac7d348a3aff1f122ac28";
constexpr const char* kBareReview = "1e5655c5615d7d47d7e2384993047e906d46e5d59c11164baaed0eee00e3eb60";

TEST_F(toolListTest, titlesAndHintsInBothEras) {
  for (scope sc : {scope::kFull, scope::kReview}) {
    json legacy = legacyTools(sc);
    json modern = modernTools(sc);
    EXPECT_EQ(modern, legacy) << scopeName(sc);

    std::set<std::string> want, got;
    for (const hinted& h : kHinted) {
      if (sc == scope::kFull || h.review) want.insert(h.name);
    }
    json bare = json::array();
    for (json t : legacy) {
      std::string name = t["name"];
      const hinted* h = nullptr;
      for (const hinted& row : kHinted) {
        if (name == row.name) h = &row;
      }
      if (!h) {
        // The catalog's other tools, such as cad_new_drawing and cad_open, as the CAD tool gives them.
        EXPECT_TRUE(name.starts_with("cad_")) << name;
        EXPECT_FALSE(t.contains("title")) << name;
        EXPECT_FALSE(t.contains("annotations")) << name;
      } else {
        got.insert(name);
        EXPECT_EQ(t["title"], h->title) << name;
        EXPECT_EQ(writeJSON(t["annotations"]), writeJSON(json{{"readOnlyHint", h->readOnly},
                                                              {"destructiveHint", h->destructive},
                                                              {"idempotentHint", h->idempotent},
                                                              {"openWorldHint", h->openWorld}}))
            << name;
      }
      t.erase("title");
      t.erase("annotations");
      EXPECT_EQ(t.size(), 3u) << name;
      bare.push_back(std::move(t));
    }
    EXPECT_EQ(got, want) << scopeName(sc);
    EXPECT_EQ(sha256Hex(writeJSON(bare)), sc == scope::kFull ? kBareFull : kBareReview)
        << scopeName(sc) << ": " << writeJSON(bare);
  }
}

TEST_F(toolListTest, listIsWrittenWithSortedKeys) {
  // The list's bytes are those of its value written back, so the bare digests above speak for the bytes sent.
  std::string text = body(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", scope::kFull);
  std::string prefix = R"({"jsonrpc":"2.0","id":1,"result":{"tools":)";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  ASSERT_TRUE(text.ends_with("]}}")) << text;
  std::string tools = text.substr(prefix.size(), text.size() - prefix.size() - 2);
  EXPECT_EQ(writeJSON(json::parse(tools)), tools);
  EXPECT_TRUE(tools.starts_with(R"([{"annotations":{"destructiveHint":false,"idempotentHint":true,)"
                                R"("openWorldHint":false,"readOnlyHint":false},"description":"Create or reopen)"))
      << tools.substr(0, 200);
}

}  // namespace
}  // namespace dw
