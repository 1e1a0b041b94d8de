// Review and delivery through the built gateway over HTTP: a reviewer inspects and renders a job's drawing and
// fetches it through a one-time link, as curl would.
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/crypto.h"
#include "support/cad_fixture.h"
#include "support/files.h"
#include "support/gateway_process.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

// The full scope (false) draws and saves the file, the review scope (true) reads it, and plain
// HTTP without a token then downloads it until the link is used up.
TEST(reviewOverHTTPTest, inspectRenderAndDownloadFiveTimes) {
  DW_NEED_STANDIN();
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  json opened = g->call(false, "job_open", {{"job", "plate-7"}, {"title", "Plate"}});
  ASSERT_FALSE(opened.contains("error")) << opened.dump();
  json fresh = g->call(false, "cad_new_drawing", {{"job", "plate-7"}, {"metric", true}});
  ASSERT_FALSE(fresh.contains("error")) << fresh.dump();
  ASSERT_FALSE(
      g->call(false, "cad_command_line", {{"job", "plate-7"}, {"command", "rectang 0,0 100,60"}}).contains("error"));
  std::filesystem::create_directories(tmp.path() / "work" / "plate-7" / "sub");
  json saved = g->call(false, "cad_save", {{"job", "plate-7"}, {"path", "sub/plate.dxf"}});
  // A call can fail in two ways: a JSON-RPC failure has "error" at the top, while a tool's own
  // failure is a normal result with isError set.
  ASSERT_FALSE(saved.contains("error") || saved.value("isError", false)) << saved.dump();
  std::filesystem::path drawing = tmp.path() / "work" / "plate-7" / "sub" / "plate.dxf";
  ASSERT_TRUE(std::filesystem::exists(drawing));

  json inspect = g->call(true, "review_inspect", {{"job", "plate-7"}, {"file", "sub/plate.dxf"}});
  EXPECT_FALSE(inspect.value("isError", false)) << inspect.dump();
  // The rectangle drawn above is stored as a single polyline, not as four lines.
  EXPECT_NE(textOf(inspect).find("polyline: 1"), std::string::npos) << textOf(inspect);

  json render = g->call(true, "review_render", {{"job", "plate-7"}, {"file", "sub/plate.dxf"}});
  // ASSERT, because the image is read at index 1 below: the text comes first, the PNG second.
  ASSERT_EQ(render["content"].size(), 2u) << render.dump();
  EXPECT_TRUE(textAt(render, 0).starts_with("Rendered sub/plate.dxf (")) << textAt(render, 0);
  EXPECT_EQ(render["content"][1]["mimeType"], "image/png");
  size_t shots = 0;
  // The render must leave no picture behind in this folder. The folder itself has to exist, since
  // directory_iterator throws on a missing one.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "logs" / "shots")) shots += e.exists();
  EXPECT_EQ(shots, 0u);

  // From work/plate-7 this path goes up to work, back into plate-7, up twice to the temporary
  // folder and ends at config.json there. Passing through the job folder on the way must not make
  // it acceptable.
  json escape = g->call(true, "review_inspect", {{"job", "plate-7"}, {"file", "../plate-7/../../config.json"}});
  EXPECT_EQ(escape["error"]["message"], "path must stay inside the job folder");

  json link = json::parse(textOf(g->call(true, "job_file_link", {{"job", "plate-7"}, {"file", "sub/plate.dxf"}})));
  std::string url = link["url"];
  std::string prefix = "http://127.0.0.1:" + std::to_string(g->port) + "/dl/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // httpCall takes a port and a path, so the scheme and host are cut off.
  std::string target = url.substr(url.find("/dl/"));
  std::string bytes = readFile(drawing);
  EXPECT_EQ(link["sha256"], sha256Hex(bytes));
  EXPECT_EQ(link["size"], bytes.size());
  // The requests below spend these five one by one: GET, HEAD, two ranges in one GET, a suffix
  // range, POST. Another request put among them would make a later one fail with 404.
  EXPECT_EQ(link["downloads_left"], 5);

  auto whole = httpCall(g->port, "GET", target);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->header("Content-Type"), "image/vnd.dxf");
  // Only the last part of sub/plate.dxf is offered as the name.
  EXPECT_EQ(whole->header("Content-Disposition"), "attachment; filename=\"plate.dxf\"");
  EXPECT_EQ(whole->header("Accept-Ranges"), "bytes");
  auto head = httpCall(g->port, "HEAD", target);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(bytes.size()));
  auto part = httpCall(g->port, "GET", target, {{"Range", "bytes=0-9,20-29"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->header("Content-Type").starts_with("multipart/byteranges; boundary="))
      << part->header("Content-Type");
  // Range ends are inclusive, so 20-29 is ten bytes, the same as substr(20, 10).
  EXPECT_NE(part->body.find(bytes.substr(20, 10)), std::string::npos);
  // A suffix range asks for the last five bytes; being a single range, it comes back as the bare
  // bytes without multipart framing.
  auto range = httpCall(g->port, "GET", target, {{"Range", "bytes=-5"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, bytes.substr(bytes.size() - 5));
  auto post = httpCall(g->port, "POST", target);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  auto sixth = httpCall(g->port, "GET", target);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 404);
  EXPECT_EQ(sixth->body, "404 page not found\n");

  // HEAD and the partial answers are logged as downloads like the full one, and the refused sixth
  // request is not, which gives five.
  size_t downloads = 0;
  for (const json& e : g->events()) {
    if (e["event"] != "download") continue;
    downloads++;
    EXPECT_EQ(e["file"], utf8Of(drawing));
    // substr(4) drops "/dl/" and leaves the secret part of the link, which must not reach the
    // event log.
    EXPECT_EQ(e.dump().find(target.substr(4)), std::string::npos);
  }
  EXPECT_EQ(downloads, 5u);
}

}  // namespace
}  // namespace dw::test
