#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../tests/http_client.h"

namespace dw {
namespace {

using testing::httpConn;

// One server for the suite: serve() never returns, so it is started once and left running.
class httpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (port_) return;
    routeTable routes = {
        {"/echo",
         [](httpRequest& req, httpResponse& resp) {
           auto body = req.readBody(16);
           if (!body) return plainError(resp, 413, "request too large");
           resp.body = req.method + " " + req.path + " " + *body;
         }},
        {"/refuse", [](httpRequest&, httpResponse& resp) { plainError(resp, 401, "unauthorized"); }},
        {"/wait",
         [](httpRequest& req, httpResponse& resp) {
           // Waits for the client to go away, then records that the context saw it.
           bool ended = req.ctx.waitFor(std::chrono::seconds(10));
           cancelled_ = ended;
           resp.body = "late";
         }},
        {"/file",
         [](httpRequest&, httpResponse& resp) {
           auto f = fileReader::open(file_);
           if (!f) return plainError(resp, 500, f.error().text());
           resp.file = std::move(*f);
           resp.parts = {{"<", -1, 0}, {"", 1, 3}, {"", 2000000, 1500000}, {">", -1, 0}};
           resp.set("Content-Length", std::to_string(1 + 3 + 1500000 + 1));
         }},
    };
    file_ = std::filesystem::temp_directory_path() / "dw-http-server-test.bin";
    {
      std::ofstream out(file_, std::ios::binary);
      for (int i = 0; i < 4000000; i++) out.put(char(i % 251));
    }
    auto* srv = new httpServer(std::move(routes), serverLimits{});
    ASSERT_TRUE(srv->listen("127.0.0.1:0"));
    port_ = srv->port();
    std::thread([srv] { (void)srv->serve(); }).detach();
  }
  static inline int port_ = 0;
  static inline std::atomic<bool> cancelled_{false};
  static inline std::filesystem::path file_;
};

TEST_F(httpServerTest, keepAliveAndBodies) {
  httpConn c(port_);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  auto r1 = c.read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->body, "POST /echo hello");
  // Pipelined: both answers arrive in order on the same connection.
  c.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
  auto r2 = c.read();
  auto r3 = c.read();
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->body, "GET /echo ");
  EXPECT_EQ(r3->body, "POST /echo ok");

  httpConn big(port_);
  big.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n12345678901234567");
  auto r4 = big.read();
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->status, 413);
}

TEST_F(httpServerTest, answersBeforeReadingAnUnwantedBody) {
  httpConn c(port_);
  c.send("POST /refuse HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 17825792\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);  // no "100 Continue" first
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedWithin(std::chrono::seconds(5)));

  httpConn ok(port_);
  ok.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  auto cont = ok.read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ok.send("abc");
  auto r2 = ok.read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "POST /echo abc");
}

TEST_F(httpServerTest, refusesHugeHeadersWithoutFalling) {
  for (size_t fieldSize : {size_t(70000), size_t(1100000)}) {
    httpConn c(port_);
    c.send("GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(fieldSize, 'a') + "\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r) << fieldSize;
    EXPECT_EQ(r->status, 431) << fieldSize;
  }
  // Many fields that together stay under the limit pass.
  std::string many;
  for (int i = 0; i < 100; i++) many += "X-F" + std::to_string(i) + ": " + std::string(5000, 'b') + "\r\n";
  httpConn c(port_);
  c.send("GET /echo HTTP/1.1\r\nHost: x\r\n" + many + "\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  httpConn bad(port_);
  bad.send("NOT HTTP\r\n\r\n");
  auto rb = bad.read();
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->status, 400);
}

TEST_F(httpServerTest, clientLeavingCancelsTheRequest) {
  cancelled_ = false;
  {
    httpConn c(port_);
    c.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.close();
  }
  for (int i = 0; i < 200 && !cancelled_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(cancelled_);
}

TEST_F(httpServerTest, streamsFileParts) {
  httpConn c(port_);
  c.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->body.size(), 1500005u);
  EXPECT_EQ(r->body.front(), '<');
  EXPECT_EQ(r->body.back(), '>');
  EXPECT_EQ(r->body.substr(1, 3), std::string({char(1), char(2), char(3)}));
  for (size_t i = 0; i < 1500000; i += 99991) EXPECT_EQ(r->body[4 + i], char((2000000 + i) % 251)) << i;
  c.send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n");
  auto h = c.read(true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->header("Content-Length"), "1500005");
  c.send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
  auto n = c.read();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, 404);
  EXPECT_EQ(n->body, "404 page not found\n");
}

}  // namespace
}  // namespace dw
