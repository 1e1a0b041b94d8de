// A job's whole life through the built gateway over HTTP: open, draw through the cad_ tools, save, publish, review
// and close, with the refusals an assistant meets on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/files.h"
#include "support/gateway_process.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

// Drives jobs through a running gateway and checks what each tool call returns, what it leaves in
// the job folder and what it logs. The first test is one long sequence in which every step builds
// on the job state left by earlier ones, so its calls cannot be reordered freely. The second keeps
// one job busy and checks that other requests still get through. Refused calls are compared
// through rpcError, which joins code and message into one string, such as "-32602 summary is
// required", and yields "<no error>" when a call unexpectedly succeeds.
std::string rpcError(const json& result) {
  if (!result.is_object() || !result.contains("error")) return "<no error>";
  return std::to_string(result["error"].value("code", 0)) + " " + result["error"].value("message", "");
}

TEST(jobsOverHTTPTest, aJobFromOpenToPublishAndClose) {
  DW_NEED_STANDIN();
  // Set before the gateway starts, because a process receives its environment when it is created.
  envVar testTools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  std::filesystem::path folder = tmp.path() / "work" / "plate-1";

  // The CAD tools stand between the full-only tools and the review tools, without the hidden ones.
  json list = g->rpc(false, "tools/list");
  std::vector<std::string> names;
  for (const json& t : list["result"]["tools"]) names.push_back(t["name"]);
  // Gives the position of a tool, or names.size() when it is not listed. The two comparisons with
  // names.size() below therefore check that a tool is absent.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(at("win_system_info"), long(names.size()));
  // Neighbours are checked instead of fixed positions: the CAD block starts right after
  // win_system_info and ends right before jobs_list.
  EXPECT_EQ(names[size_t(at("win_system_info")) + 1], "cad_new_drawing");
  EXPECT_EQ(names[size_t(at("jobs_list")) - 1], "cad_not_object");
  EXPECT_EQ(at("cad_screenshot"), long(names.size()));
  EXPECT_EQ(at("cad_ui_click"), long(names.size()));
  const json& open = list["result"]["tools"][size_t(at("cad_open"))];
  EXPECT_EQ(open["inputSchema"]["required"], json::array({"job", "path"}));
  EXPECT_EQ(open["description"].get<std::string>().ends_with(" [Windows CAD workstation, job session]"), true);

  // The spaces around the name are dropped: the folder and all later calls use "plate-1".
  json opened = g->call(false, "job_open", {{"job", " plate-1 "}, {"title", "Plate"}});
  json report = json::parse(textOf(opened));
  EXPECT_EQ(report["cad_session"], "started (empty drawing)");
  EXPECT_EQ(report["files"].size(), 1u);
  EXPECT_EQ(report["files"][0]["name"], "job.json");
  EXPECT_EQ(report["folder"], utf8Of(folder));
  EXPECT_EQ(report["status"], "open");

  json fresh = g->call(false, "cad_new_drawing", {{"job", "plate-1"}, {"metric", true}});
  // A single content item means that no restart note was put in front, since job_open had already
  // started the session. Compare the call after job_close below.
  EXPECT_EQ(fresh["content"].size(), 1u) << fresh.dump();
  json drawn = g->call(false, "cad_command_line", {{"job", "plate-1"}, {"command", "rectang 0,0 100,60"}});
  EXPECT_FALSE(drawn.contains("isError")) << drawn.dump();
  json saved = g->call(false, "cad_save", {{"job", "plate-1"}, {"path", "plate.dxf"}});
  // The relative path was resolved against the job folder, and the answer names the full path.
  EXPECT_EQ(textOf(saved), "Saved " + utf8Of(folder / "plate.dxf"));

  // The refusals that follow carry -32602, the JSON-RPC code for invalid parameters. They leave
  // the job as it was, which the file count below relies on.
  EXPECT_EQ(rpcError(g->call(false, "cad_save", {{"job", "plate-1"}, {"path", "plate.txt"}})),
            "-32602 save to .dxf, .dwg, .pdf, .png or .svg");
  EXPECT_EQ(rpcError(g->call(false, "cad_open", {{"job", "plate-1"}, {"path", "../plate-2/x.dxf"}})),
            "-32602 path must stay inside the job folder");
  // A path with a drive letter counts as absolute on every platform, not only on Windows.
  EXPECT_EQ(rpcError(g->call(false, "cad_open", {{"job", "plate-1"}, {"path", "C:\\x.dxf"}})),
            "-32602 path must be relative to the job folder, like \"plate.dxf\"");
  EXPECT_EQ(rpcError(g->call(false, "cad_nothing", {{"job", "plate-1"}})), "-32602 unknown tool \"cad_nothing\"");
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. Its return
  // unchanged shows that integers are not passed on as floating point. The echo also shows that
  // "job" is removed before the arguments reach the CAD tool.
  json echoed = g->call(false, "cad_echo", json::parse(R"({"job": "plate-1", "n": 9007199254740993})"));
  EXPECT_EQ(textOf(echoed), R"({"n":9007199254740993})");

  json files = g->call(true, "job_files", {{"job", "plate-1"}});
  json inventory = json::parse(textOf(files));
  // The two files are job.json and the saved drawing; none of the refused calls added another.
  ASSERT_EQ(inventory["files"].size(), 2u);
  EXPECT_EQ(inventory["files"][1]["name"], "plate.dxf");
  // A SHA-256 value has 256 bits, so it takes 64 hexadecimal digits.
  EXPECT_EQ(inventory["files"][1]["sha256"].get<std::string>().size(), 64u);

  EXPECT_EQ(rpcError(g->call(false, "job_publish", {{"job", "plate-1"}, {"summary", "  "}})),
            "-32602 summary is required");
  json published = g->call(false, "job_publish", {{"job", "plate-1"}, {"summary", "Rectangle 100x60"}});
  std::string manifestText = textOf(published);
  json manifest = json::parse(manifestText);
  // Only the drawing is published. The job.json counted in the inventory above is left out.
  EXPECT_EQ(manifest["files"].size(), 1u);
  EXPECT_EQ(manifest["files"][0]["name"], "plate.dxf");
  EXPECT_EQ(manifest["draftmill"], "Draftmill 0.20.1 (stand-in)");
  EXPECT_EQ(manifest["title"], "Plate");
  // The publish answer, the file on disk and the reviewer's copy must match byte for byte, so the
  // texts are compared, not the parsed values.
  EXPECT_EQ(readFile(folder / "manifest.json"), manifestText);
  EXPECT_EQ(textOf(g->call(true, "job_manifest", {{"job", "plate-1"}})), manifestText);

  json jobs = json::parse(textOf(g->call(true, "jobs_list", {{"status", "published"}})));
  EXPECT_EQ(jobs["count"], 1);
  EXPECT_EQ(jobs["jobs"][0]["job"], "plate-1");
  // In this list "files" is a number, while in the manifest it is an array.
  EXPECT_EQ(jobs["jobs"][0]["files"], 1);
  EXPECT_EQ(jobs["jobs"][0]["published_at"], manifest["published_at"]);

  EXPECT_EQ(textOf(g->call(false, "job_close", {{"job", "plate-1"}})),
            "Draftmill session stopped; the job's files stay.");
  // Closing stops the session but not the job: the next CAD call starts a new one and puts a note
  // first in its answer.
  json after = g->call(false, "cad_inspect_drawing", {{"job", "plate-1"}});
  EXPECT_EQ(textAt(after, 0),
            "Note: this job's Draftmill session was (re)started for this call, so it began from an empty drawing. "
            "Reopen your saved file with cad_open if you were continuing earlier work.");
  json reopened = g->call(false, "cad_open", {{"job", "plate-1"}, {"path", "plate.dxf"}});
  // The session started by the previous call is still running, so the note does not appear again.
  EXPECT_EQ(reopened["content"].size(), 1u);
  EXPECT_TRUE(textOf(reopened).starts_with("Opened " + utf8Of(folder / "plate.dxf"))) << textOf(reopened);

  // A well-formed name without a job gives a tool result marked isError. A malformed name, as in
  // the next call, is a JSON-RPC error instead.
  json missing = g->call(true, "job_files", {{"job", "nope"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(textOf(missing), "job \"nope\" is not open; call job_open first");
  EXPECT_EQ(rpcError(g->call(false, "job_open", {{"job", "../x"}})),
            "-32602 job must be 1-64 letters, digits, '.', '_' or '-', starting with a letter or digit");
  // The work root is the "work" folder, so "../x" would have ended up here.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x"));
  // There is a session to stop again, because the CAD calls after the first close started one.
  EXPECT_EQ(textOf(g->call(false, "job_close", {{"job", "plate-1"}})),
            "Draftmill session stopped; the job's files stay.");

  bool sawPublish = false;
  for (const json& e : g->events()) {
    // The event name is tested first, since other events need not have a "tool" field. Requiring
    // ok to be true passes over the earlier refusal for a blank summary.
    if (e["event"] == "tool" && e["tool"] == "job_publish" && e["ok"] == true) sawPublish = e["job"] == "plate-1";
  }
  EXPECT_TRUE(sawPublish);
}

// A CAD call that waits, for the CAD tool or behind another call of its job, must hold up nothing else. Here one
// call sleeps and more calls wait behind it than there are network threads, and another job's call and a ping
// are still answered while the sleep lasts.
TEST(jobsOverHTTPTest, waitingCadCallsHoldUpNoOtherRequest) {
  DW_NEED_STANDIN();
#ifdef _WIN32
  // Under Wine the test folder of this run once stayed busy after the gateway and its two children had gone, with
  // the folder's removal spinning; the placement and hand-over it relies on are the same code on every platform.
  GTEST_SKIP() << "runs natively";
#endif
  envVar testTools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  // Both jobs are opened beforehand, so starting their sessions does not count towards the waiting
  // measured below.
  for (const char* job : {"slow", "quick"}) g->call(false, "job_open", {{"job", job}});

  // One sleeper and n - 1 callers behind it: with 8 hardware threads n is 17, so 16 calls wait.
  // The minimum of 2 also covers a reported count of 0, giving n = 5.
  const int n = 2 * int(std::max(2u, std::thread::hardware_concurrency())) + 1;
  std::atomic<bool> slept{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    EXPECT_EQ(textOf(g->call(false, "cad_sleep", {{"job", "slow"}, {"seconds", 5}})), "Slept 5 s");
    slept = true;
  });
  // Gives the sleeping call time to reach the CAD tool first, so that the echo calls queue behind
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 1; i < n; i++) {
    // The index is captured by value, because the loop changes i while the threads are running.
    callers.emplace_back([&, i] {
      EXPECT_EQ(textOf(g->call(false, "cad_echo", {{"job", "slow"}, {"i", i}})), "{\"i\":" + std::to_string(i) + "}");
      answered++;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Sent about half a second into the 5-second sleep, which leaves a wide margin for slow machines
  // before the check of slept.
  EXPECT_EQ(textOf(g->call(false, "cad_echo", {{"job", "quick"}, {"x", 1}})), R"({"x":1})");
  EXPECT_EQ(g->rpc(true, "ping")["result"], json::object());
  EXPECT_FALSE(slept.load());  // still under way
  // Joined before the counters are checked and before they and g go out of scope, since the
  // threads use them by reference. Destroying a thread that is still joinable would end the
  // program.
  for (auto& t : callers) t.join();
  EXPECT_TRUE(slept.load());
  EXPECT_EQ(answered.load(), n - 1);
}

}  // namespace
}  // namespace dw::test
