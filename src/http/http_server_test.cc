#include "http/http_server.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "base/blocking.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/process_checks.h"

namespace dw {
namespace {

using test::httpCall;
using test::httpConn;
using test::httpReply;
using test::residentBytes;

// One server for the suite: serve() never returns, so it is started once and left running.
class httpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (port_) return;
    file_ = std::filesystem::temp_directory_path() / "dw-http-server-test.bin";
    std::string bytes(4000000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i % 251);
    test::writeFile(file_, bytes);
    port_ = startServer(serverLimits{});
    serverLimits hasty;
    hasty.requestRead = std::chrono::seconds(1);
    hasty.drainIdle = std::chrono::milliseconds(200);
    hastyPort_ = startServer(hasty);
  }

  // A chunked body posted to /count on a connection of its own, and the answer; nullopt when the body could not
  // be sent or no answer came.
  static std::optional<httpReply> postChunked(const std::string& body) {
    httpConn conn(port_);
    if (!conn.trySend("POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body)) {
      return std::nullopt;
    }
    return conn.read();
  }

  static int startServer(const serverLimits& limits) {
    routeTable routes = {
        {"/echo",
         [](httpRequest& req, httpResponse& resp) {
           auto body = req.readBody(16);
           if (!body) return plainError(resp, 413, "request too large");
           resp.body = req.method + " " + req.path + " " + *body;
         }},
        {"/refuse", [](httpRequest&, httpResponse& resp) { plainError(resp, 401, "unauthorized"); }},
        // Reads a body of up to 16 MiB before the handler runs, as the MCP endpoint does, and says its size.
        {"/count",
         [](httpRequest& req, httpResponse& resp) {
           auto body = req.readBody(16 << 20);
           if (!body) return plainError(resp, 413, "request too large");
           resp.body = std::to_string(body->size()) + " bytes";
         },
         [](const httpRequest&) -> size_t { return 16 << 20; }},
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
        {"/together", [](httpRequest& req, httpResponse& resp) { together(req, resp); },
         [](const httpRequest&) -> size_t { return 1 << 20; },
         // Claims to answer at once: the server may run it on its own thread.
         [](const httpRequest&, std::string_view) { return placement::kLoop; }},
        // Runs on the server's own thread and announces its wait, as a CAD call does.
        {"/inline-together",
         [](httpRequest& req, httpResponse& resp) {
           beforeBlocking();
           together(req, resp);
         },
         [](const httpRequest&) -> size_t { return 1 << 20; },
         [](const httpRequest&, std::string_view) { return placement::kLoop; }},
        // Says where it ran.
        {"/alone",
         [](httpRequest&, httpResponse& resp) { resp.body = servingInline() ? "network thread" : "own thread"; },
         [](const httpRequest&) -> size_t { return 1 << 20; },
         [](const httpRequest&, std::string_view) { return placement::kLoopWhenAlone; }},
        {"/inline-wait",
         [](httpRequest& req, httpResponse& resp) {
           beforeBlocking();
           cancelled_ = req.ctx.waitFor(std::chrono::seconds(10));
           resp.body = "late";
         },
         [](const httpRequest&) -> size_t { return 1 << 20; },
         [](const httpRequest&, std::string_view) { return placement::kLoop; }},
        // Streams "one\n", waits for the test to open streamGate_ (or for the client to go away), then sends
        // "two" and 0x1a2 "x" and ends with "last"; placed on the server's thread when the body says "loop".
        {"/stream",
         [](httpRequest& req, httpResponse& resp) {
           if (!req.startStream) {
             resp.body = "no stream";
             return;
           }
           httpResponse head;
           head.status = 200;
           head.set("Content-Type", "text/event-stream");
           head.set("Content-Length", "99");  // the stream's length is not known: the server drops it
           auto out = req.startStream(head);
           streamTwice_ = req.startStream(head) != nullptr;
           out->send("one\n");
           out->send("");
           while (!streamGate_ && !req.ctx.waitFor(std::chrono::milliseconds(10))) {
           }
           cancelled_ = req.ctx.done();
           out->send("two");
           out->send(std::string(0x1a2, 'x'));
           resp.status = 500;
           resp.body = "last";
         },
         [](const httpRequest&) -> size_t { return 1 << 20; },
         [](const httpRequest&, std::string_view body) {
           return body == "loop" ? placement::kLoop : placement::kOwnThread;
         }},
        {"/big",
         [](httpRequest&, httpResponse& resp) {
           // 64 MB: the file sixteen times, more than the sockets between server and client hold.
           auto f = fileReader::open(file_);
           if (!f) return plainError(resp, 500, f.error().text());
           resp.file = std::move(*f);
           resp.parts.assign(16, {"", 0, 4000000});
           resp.set("Content-Length", std::to_string(16 * 4000000));
         }},
    };
    auto* srv = new httpServer(std::move(routes), limits);
    EXPECT_TRUE(srv->listen("127.0.0.1:0"));
    std::thread([srv] { (void)srv->serve(); }).detach();
    return srv->port();
  }
  static inline int port_ = 0;
  static inline int hastyPort_ = 0;  // a server whose request read limit is 1 s, and which drains for 0.2 s
  static inline std::atomic<bool> cancelled_{false};
  static inline std::atomic<bool> streamGate_{false}, streamTwice_{false};
  // Says whether the wanted number of requests were in here at the same time.
  static void together(httpRequest& req, httpResponse& resp) {
    auto body = req.readBody(1 << 20);
    std::unique_lock lock(togetherMu_);
    togetherIn_++;
    togetherCv_.notify_all();
    bool met = togetherCv_.wait_for(lock, std::chrono::seconds(3), [] { return togetherIn_ >= togetherWant_; });
    resp.body = met ? "together" : "alone";
  }
  // "/together" answers "together" once n requests are in it at the same time.
  static void expectTogether(int n) {
    std::lock_guard lock(togetherMu_);
    togetherIn_ = 0;
    togetherWant_ = n;
  }
  static inline std::mutex togetherMu_;
  static inline std::condition_variable togetherCv_;
  static inline int togetherIn_ = 0, togetherWant_ = 0;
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

// Answers given before the body is read, or after reading it failed, reach a client that goes on sending the
// whole body: the server keeps reading and dropping what comes instead of resetting the connection.
TEST_F(httpServerTest, earlyAnswersReachAClientStillSending) {
  std::string body(20 << 20, 'x');
  std::string chunked = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  struct tc {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"unwanted body",
       "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.1 401 "},
      {"declared too large",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "HTTP/1.1 413 "},
      {"chunks over the limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + chunked + "0\r\n\r\n",
       "HTTP/1.1 413 "},
      {"huge headers", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(3 << 20, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 "},
  };
  for (const tc& c : cases) {
    for (int i = 0; i < 5; i++) {
      httpConn conn(port_);
      ASSERT_TRUE(conn.trySend(c.request)) << c.what << ", try " << i;
      std::string answer = conn.readToEnd();
      EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ", try " << i << ": " << answer.substr(0, 40);
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.what;
    }
  }
}

// Chunk extensions count against the body limit, and a chunk line is short: neither many lines nor one long
// line hold the server's memory, and the refusal comes without waiting for the rest of the body.
TEST_F(httpServerTest, boundsChunkExtensions) {
  std::string manyLines;
  for (int i = 0; i < 4400; i++) manyLines += "1;x=" + std::string(4000, 'e') + "\r\na\r\n";
  std::string fewLongLines;
  for (int i = 0; i < 3; i++) fewLongLines += "5;x=" + std::string(6 << 20, 'e') + "\r\nhello\r\n";
  struct tc {
    const char* what;
    std::string body;
    int status;
    const char* answer;
  } cases[] = {
      {"short extensions", "5;a=1;b=\"x y\"\r\nhello\r\n6 ; c\r\n world\r\n0;end\r\n\r\n", 200, "11 bytes"},
      {"extensions near the line limit", "3;x=" + std::string(4000, 'e') + "\r\nabc\r\n0\r\n\r\n", 200, "3 bytes"},
      {"17 MiB of extensions on short lines", manyLines + "0\r\n\r\n", 413, "request too large\n"},
      {"18 MiB of extensions on three lines", fewLongLines + "0\r\n\r\n", 413, "request too large\n"},
      {"one line over the limit", "5;x=" + std::string(5000, 'e') + "\r\nhello\r\n0\r\n\r\n", 413,
       "request too large\n"},
      {"the last chunk's line over the limit", "5\r\nhello\r\n0;x=" + std::string(5000, 'e') + "\r\n\r\n", 413,
       "request too large\n"},
      {"a line over the limit, not ended yet", "5;x=" + std::string(2 << 20, 'e'), 413, "request too large\n"},
  };
  for (const tc& c : cases) {
    auto r = postChunked(c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.answer) << c.what;
    if (c.status == 413) {
      EXPECT_EQ(r->header("Connection"), "close") << c.what;
    }
  }
}

// The trailer is held to the head's own limit, and refused without waiting for its end; a short trailer passes
// and leaves the connection to its next request.
TEST_F(httpServerTest, boundsTrailers) {
  std::string manyFields;
  for (int i = 0; i < 2000; i++) manyFields += "X-T" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
  struct tc {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"2 MB of fields", "5\r\nhello\r\n0\r\n" + manyFields + "\r\n", 413},
      {"2 MB of fields, not ended yet", "5\r\nhello\r\n0\r\n" + manyFields, 413},
      {"one field too long for the parser", "5\r\nhello\r\n0\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n", 413},
  };
  for (const tc& c : cases) {
    auto r = postChunked(c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->header("Connection"), "close") << c.what;
  }

  const std::string request =
      "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\nX-Sum: 5\r\nX-Note: " +
      std::string(60000, 'n') + "\r\n\r\n";
  httpConn conn(port_);
  conn.send(request + request);
  for (int i = 0; i < 2; i++) {
    auto r = conn.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200) << i;
    EXPECT_EQ(r->body, "5 bytes") << i;
  }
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

TEST_F(httpServerTest, answersABodyLatePastTheRequestLimit) {
  httpConn c(hastyPort_);
  // A trickle: each piece comes in time for the idle socket, the whole not in time for the request.
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.send("de");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "request too large\n");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedWithin(std::chrono::seconds(5)));

  // In time, the same server reads a body whole.
  httpConn ok(hastyPort_);
  ok.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  auto r2 = ok.read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->body, "POST /echo abc");
}

// A body framing that a proxy in front could read otherwise is refused before the body is read, so its bytes are
// never taken for a further request.
TEST_F(httpServerTest, acceptsOnlyPlainChunkedTransferEncoding) {
  const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
  struct {
    std::string fields;
    int status;
  } cases[] = {
      {"Transfer-Encoding: chunked\r\n", 200},
      {"Transfer-Encoding: CHUNKED\r\n", 200},
      {"Transfer-Encoding: \t chunked  \r\n", 200},
      {"Transfer-Encoding: chunked, identity\r\n", 400},
      {"Transfer-Encoding: identity, chunked\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: chunked;q=1\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: \r\n", 400},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: identity\r\nContent-Length: 19\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\nContent-Length: 19\r\n", 400},
      {"Content-Length: 19\r\nTransfer-Encoding: gzip, chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 19\r\n", 400},
      {"Content-Length: 19\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const auto& c : cases) {
    httpConn conn(hastyPort_);
    conn.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + chunked);
    auto r = conn.read();
    ASSERT_TRUE(r) << c.fields;
    EXPECT_EQ(r->status, c.status) << c.fields;
    if (c.status == 200) {
      EXPECT_EQ(r->body, "POST /echo hello") << c.fields;
    } else {
      EXPECT_EQ(r->header("Connection"), "close") << c.fields;
      EXPECT_FALSE(conn.read()) << c.fields;  // the connection ends with no answer to the body's bytes
    }
  }
}

// A body too large to be answered quickly goes to a thread of its own even when the route calls its answer quick,
// so that it cannot hold up the connections that share its network thread: more such requests than there are
// network threads all run at once.
TEST_F(httpServerTest, answersLargeBodiesOffTheNetworkThreads) {
  const int n = 2 * int(std::max(2u, std::thread::hardware_concurrency())) + 1;
  expectTogether(n);
  const std::string body(100 * 1024, 'x');
  std::vector<std::unique_ptr<httpConn>> conns;
  for (int i = 0; i < n; i++) {
    conns.push_back(std::make_unique<httpConn>(port_));
    conns.back()->send("POST /together HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
  }
  for (auto& c : conns) {
    auto r = c->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "together");
  }
  // A small body is still answered, wherever it runs.
  expectTogether(1);
  httpConn small(port_);
  small.send("POST /together HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  auto r = small.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "together");
}

// A handler on a thread of its own, and one on the server's thread once it has announced its wait.
TEST_F(httpServerTest, clientLeavingCancelsTheRequest) {
  for (const char* request : {"GET /wait HTTP/1.1\r\nHost: x\r\n\r\n",
                              "POST /inline-wait HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"}) {
    cancelled_ = false;
    {
      httpConn c(port_);
      c.send(request);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      c.close();
    }
    for (int i = 0; i < 200 && !cancelled_; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(cancelled_) << request;
  }
}

// A streamed answer: the head and the first piece arrive while the handler waits, each piece is one chunk, the
// handler's body is the last, and the connection serves its next request; a client that leaves mid-stream ends
// the request's context; a handler on the server's thread, or of an HTTP/1.0 request, cannot stream.
TEST_F(httpServerTest, streamsPiecesWhileTheHandlerRuns) {
  const std::string request = "POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nown";
  {
    streamGate_ = false;
    cancelled_ = true;
    httpConn c(port_);
    c.send(request);
    std::string first = c.readUntil("one\n\r\n");
    size_t end = first.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << first;
    std::string head = first.substr(0, end + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    streamGate_ = true;
    std::string rest = first.substr(end + 4) + c.readUntil("0\r\n\r\n");
    EXPECT_EQ(rest, "4\r\none\n\r\n3\r\ntwo\r\n1a2\r\n" + std::string(0x1a2, 'x') + "\r\n4\r\nlast\r\n0\r\n\r\n");
    EXPECT_FALSE(cancelled_.load());
    EXPECT_FALSE(streamTwice_.load());
    c.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    auto next = c.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /echo ");
  }
  {
    streamGate_ = false;
    cancelled_ = false;
    httpConn c(port_);
    c.send(request);
    EXPECT_NE(c.readUntil("one\n").find("one\n"), std::string::npos);
    c.close();
    EXPECT_TRUE(test::eventually([] { return cancelled_.load(); }));
  }
  for (std::string other : {"POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nloop",
                            "POST /stream HTTP/1.0\r\nContent-Length: 3\r\n\r\nown"}) {
    httpConn c(port_);
    c.send(other);
    auto r = c.read();
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->body, "no stream") << other;
    EXPECT_EQ(r->header("Content-Length"), "9") << other;
  }
}

// A handler that may wait runs on the server's thread only while its connection has that thread to itself; with
// more connections than threads, every thread serves two at least.
TEST_F(httpServerTest, handlersThatMayWaitRunOnTheNetworkThreadOnlyAlone) {
  auto ask = [](httpConn& c) {
    c.send("POST /alone HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    auto r = c.read();
    return r ? r->body : std::string("no answer");
  };
  const int n = 2 * int(std::max(2u, std::thread::hardware_concurrency())) + 1;
  {
    std::vector<std::unique_ptr<httpConn>> crowd;
    for (int i = 0; i < n; i++) {
      crowd.push_back(std::make_unique<httpConn>(port_));
      crowd.back()->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(crowd.back()->read());  // the server has it
    }
    for (auto& c : crowd) EXPECT_EQ(ask(*c), "own thread");
  }
  // The server notices the closed connections at once or a moment later.
  EXPECT_TRUE(test::eventually([&] {
    httpConn c(port_);
    return ask(c) == "network thread";
  }));
}

// A new connection goes to a network thread that serves none while there is one, so that its handlers that may
// wait can run there: after every second connection left, as many new ones each have a thread to themselves.
TEST_F(httpServerTest, newConnectionsGoWhereNoConnectionIs) {
  auto ask = [](httpConn& c) {
    c.send("POST /alone HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    auto r = c.read();
    return r ? r->body : std::string("no answer");
  };
  const int threads = int(std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<httpConn>> conns;
  for (int i = 0; i < threads; i++) {
    conns.push_back(std::make_unique<httpConn>(port_));
    EXPECT_EQ(ask(*conns.back()), "network thread") << i;
  }
  int left = 0;
  for (int i = 0; i < threads; i += 2, left++) conns[i].reset();
  // The server notices the closed connections at once or a moment later.
  EXPECT_TRUE(test::eventually([&] {
    httpConn c(port_);
    return ask(c) == "network thread";
  }));
  // The loop of a connection is chosen when the accept before it is started (a socket stays with the loop it was
  // made on): one more connection, made and gone after the server has seen the others go, starts the next accept
  // with counts that hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    httpConn c(port_);
    ask(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::unique_ptr<httpConn>> fresh;
  for (int i = 0; i < left; i++) {
    fresh.push_back(std::make_unique<httpConn>(port_));
    EXPECT_EQ(ask(*fresh.back()), "network thread") << i;
  }
}

// A handler that runs on the server's thread and announces a wait hands the thread's other connections on first:
// more such waits than there are network threads all run at once, and the connections they share their threads
// with are still answered meanwhile. Each connection then goes on with its next request.
TEST_F(httpServerTest, inlineHandlersThatWaitHandTheirThreadOn) {
  const int n = 2 * int(std::max(2u, std::thread::hardware_concurrency())) + 1;
  for (int round = 0; round < 2; round++) {
    expectTogether(n + 1);
    std::vector<std::unique_ptr<httpConn>> conns;
    for (int i = 0; i < n; i++) {
      conns.push_back(std::make_unique<httpConn>(port_));
      conns.back()->send("POST /inline-together HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    }
    httpConn other(port_);
    other.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    auto echoed = other.read();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "GET /echo ");
    // The last one in: it is answered at once, and so are all the others.
    httpConn last(port_);
    last.send("POST /together HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    for (auto& c : conns) {
      auto r = c->read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "together");
      c->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
      auto again = c->read();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "GET /echo ");
    }
    auto r = last.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "together");
  }
}

#ifndef _WIN32
// Holds every free descriptor of the process under a lowered limit; gives them back when it ends.
class descriptorHog {
 public:
  descriptorHog() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~descriptorHog() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_;
  std::vector<int> held_;
};

std::chrono::microseconds processCPU() {
  rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  auto tv = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

// Out of descriptors, a connection waits in the listen queue: the server must neither spin on the failing accept
// nor stop answering the connections it has, and must take the waiting one once descriptors are free.
TEST_F(httpServerTest, waitsOutDescriptorExhaustion) {
  httpConn kept(port_);
  kept.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(kept.read());
  // The waiting client's socket exists before the descriptors run out; connecting it takes none.
  httpConn waiting;
  std::optional<httpReply> during;
  std::chrono::microseconds used;
  {
    descriptorHog hog;
    waiting.connect(port_);
    waiting.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    auto cpu0 = processCPU();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    kept.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    during = kept.read();
    std::this_thread::sleep_until(until);
    used = processCPU() - cpu0;
  }
  ASSERT_TRUE(during);
  EXPECT_EQ(during->status, 200);
  // A spinning accept loop takes a whole core; waiting between attempts takes next to nothing.
  EXPECT_LT(used, std::chrono::milliseconds(250));
  std::string answer = waiting.readUntil("\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
}
#endif

#ifdef __linux__
// A download client that stops reading keeps its connection's buffers until the write limit; many such clients
// must cost little.
TEST_F(httpServerTest, stalledDownloadsHoldLittleMemory) {
  const int clients = 64;
  size_t before = residentBytes();
  std::vector<std::unique_ptr<httpConn>> stalled;
  for (int i = 0; i < clients; i++) {
    stalled.push_back(std::make_unique<httpConn>(port_));
    stalled.back()->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Until the server has filled every socket and stopped.
  size_t held = residentBytes();
  for (int steady = 0, i = 0; steady < 3 && i < 50; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t now = residentBytes();
    steady = now == held ? steady + 1 : 0;
    held = now;
  }
  EXPECT_LT(held - std::min(held, before), size_t(clients) * 256 * 1024) << "held " << held << ", before " << before;
}
#endif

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

// Dropping what the client still sends has its bounds: a client that stops sending, or one that never stops,
// is cut off after the drain limits.
TEST(httpServerDrainTest, endsWhenTheClientStopsOrNeverStops) {
  serverLimits limits;
  limits.drainIdle = std::chrono::milliseconds(300);
  limits.drainTotal = std::chrono::milliseconds(1500);
  routeTable routes = {{"/refuse", [](httpRequest&, httpResponse& resp) { plainError(resp, 401, "unauthorized"); }}};
  auto* srv = new httpServer(std::move(routes), limits);  // serve() never returns: the server is left running
  ASSERT_TRUE(srv->listen("127.0.0.1:0"));
  int port = srv->port();
  std::thread([srv] { (void)srv->serve(); }).detach();

  // One byte now and then until writing fails, which it does once the server has closed its socket.
  auto cutOffWithin = [](httpConn& conn, std::chrono::milliseconds pause, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!conn.trySend("z")) return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  };
  for (bool trickle : {false, true}) {
    httpConn conn(port);
    ASSERT_TRUE(
        conn.trySend("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x')));
    if (!trickle) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Trickling: a byte every 50 ms never lets the idle limit pass, so only the total limit ends it.
    EXPECT_TRUE(cutOffWithin(conn, std::chrono::milliseconds(trickle ? 50 : 10), std::chrono::seconds(10)))
        << (trickle ? "trickling client" : "silent client");
  }
}

// A stop closes the listening socket only: a new connection is refused, a kept-alive one is still served.
TEST(httpServerStopTest, stopAcceptingKeepsTheOpenConnections) {
  routeTable routes = {{"/ping", [](httpRequest&, httpResponse& resp) { resp.body = "pong"; }}};
  auto* srv = new httpServer(std::move(routes), serverLimits{});  // serve() never returns: the server is left running
  ASSERT_TRUE(srv->listen("127.0.0.1:0"));
  int port = srv->port();
  std::thread([srv] { (void)srv->serve(); }).detach();
  httpConn kept(port);
  kept.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  auto first = kept.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "pong");

  srv->stopAccepting();
  EXPECT_TRUE(test::eventually([&] {
    try {
      httpConn fresh(port);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }));
  kept.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  auto again = kept.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "pong");
}

// A server of its own with the limits given, left running (serve() never returns); its port.
int startLimitedServer(routeTable routes, const serverLimits& limits) {
  auto* srv = new httpServer(std::move(routes), limits);
  EXPECT_TRUE(srv->listen("127.0.0.1:0"));
  std::thread([srv] { (void)srv->serve(); }).detach();
  return srv->port();
}

// Sends bytes on a socket that the server answers with an early answer, for up to d or until most bytes have
// gone; how many bytes the server took (those the sockets between hold included).
size_t sendFor(boost::asio::ip::tcp::socket& sock, size_t most, std::chrono::milliseconds d) {
  sock.non_blocking(true);
  std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  auto until = std::chrono::steady_clock::now() + d;
  while (sent < most && std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    size_t n = sock.write_some(boost::asio::buffer(chunk), ec);
    if (ec == boost::asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) break;
    sent += n;
  }
  return sent;
}

boost::asio::ip::tcp::socket connectTo(boost::asio::io_context& io, int port) {
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), uint16_t(port)});
  return sock;
}

// Reads the answer to one request on sock: head and Content-Length body, pausing pause after each read of at most
// piece bytes; the bytes read, short when the server closed first.
std::string readSlowly(boost::asio::ip::tcp::socket& sock, size_t piece, std::chrono::milliseconds pause) {
  std::string got, buf(piece, '\0');
  size_t want = std::string::npos;
  while (got.size() < want) {
    boost::system::error_code ec;
    size_t n = sock.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, 0, n);
    if (size_t end = got.find("\r\n\r\n"); want == std::string::npos && end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      if (at == std::string::npos) break;
      want = end + 4 + std::stoull(got.substr(at + 16));
    }
    if (pause.count()) std::this_thread::sleep_for(pause);
  }
  return got;
}

// The memory budget: a claim past it waits budgetWait and is then answered 503 with Retry-After; what a handler
// claimed goes back when it returns, so a claim waiting meanwhile gets it; an answer that waits to be written
// holds the budget until its last byte is out.
TEST(httpServerBudgetTest, claimsPastTheBudgetAreAnswered503) {
  static std::atomic<bool> holding{false}, release{false};
  routeTable routes = {
      // Claims the number of bytes the body says; "/hold" then keeps the claim until the test releases it.
      {"/claim",
       [](httpRequest& req, httpResponse& resp) {
         auto body = req.readBody(64);
         if (!body && body.error().text() == kBodyOverBudget) return busyError(resp);
         if (!body) return plainError(resp, 413, "request too large");
         if (!req.claimMemory(std::stoull(*body))) return busyError(resp);
         resp.body = "claimed";
       }},
      {"/hold",
       [](httpRequest& req, httpResponse& resp) {
         auto body = req.readBody(64);
         if (!body || !req.claimMemory(std::stoull(*body))) return busyError(resp);
         holding = true;
         for (int i = 0; i < 1000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         resp.body = "held";
       }},
      // 32 MiB: more than the sockets between server and client hold.
      {"/answer", [](httpRequest&, httpResponse& resp) { resp.body = std::string(32 << 20, 'a'); }},
  };
  serverLimits limits;
  limits.budgetBytes = 1 << 20;
  limits.budgetWait = std::chrono::milliseconds(1500);
  int port = startLimitedServer(std::move(routes), limits);
  auto claim = [port](const std::string& target, size_t bytes) {
    return httpCall(port, "POST", target, {}, std::to_string(bytes));
  };

  auto over = claim("/claim", 2 << 20);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 503);
  EXPECT_EQ(over->header("Retry-After"), "1");
  EXPECT_EQ(over->body, "503 Service Unavailable\n");

  // One claim held: a second one past the budget is refused, one that fits is not.
  for (bool released : {false, true}) {
    holding = release = false;
    std::thread holder([&] {
      auto r = claim("/hold", 700 << 10);
      EXPECT_TRUE(r && r->status == 200) << (r ? r->status : 0);
    });
    ASSERT_TRUE(test::eventually([] { return holding.load(); }));
    auto small = claim("/claim", 200 << 10);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    // Released while the second claim waits, it gets the bytes; else its wait runs out.
    std::thread opener([&] {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release = true;
    });
    auto second = claim("/claim", 700 << 10);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, released ? 200 : 503) << (released ? "released meanwhile" : "held throughout");
    release = true;
    opener.join();
    holder.join();
  }

  boost::asio::io_context io;
  auto reader = connectTo(io, port);
  boost::asio::write(reader, boost::asio::buffer(std::string("GET /answer HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_TRUE(test::eventually([&] {
    auto r = claim("/claim", 1000);
    return r && r->status == 503;
  }));
  EXPECT_EQ(readSlowly(reader, 1 << 20, std::chrono::milliseconds(0)).size() > (32u << 20), true);
  EXPECT_TRUE(test::eventually([&] {
    auto r = claim("/claim", 1000);
    return r && r->status == 200;
  }));
}

// The bytes of a body count against the budget while it is read and until its handler returns: one that does not
// fit is refused with 503, whatever its framing, and what it took goes back.
TEST(httpServerBudgetTest, bodiesPastTheBudgetAreAnswered503) {
  auto body = [](httpRequest& req, httpResponse& resp) {
    auto got = req.readBody(8 << 20);
    if (!got && got.error().text() == kBodyOverBudget) return busyError(resp);
    if (!got) return plainError(resp, 413, "request too large");
    resp.body = std::to_string(got->size());
  };
  routeTable routes = {{"/body", body, [](const httpRequest&) { return size_t(8) << 20; }}, {"/read", body}};
  serverLimits limits;
  limits.budgetBytes = 1 << 20;
  int port = startLimitedServer(std::move(routes), limits);
  std::string chunked;
  for (int i = 0; i < 32; i++) chunked += "10000\r\n" + std::string(64 << 10, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct tc {
    const char* what;
    const char* path;
    size_t size;
    bool chunked;
    int status;
  } cases[] = {
      {"read ahead, fits", "/body", 512 << 10, false, 200},
      {"read ahead, too big", "/body", 2 << 20, false, 503},
      {"read ahead, chunked, too big", "/body", 0, true, 503},
      {"read by the handler, too big", "/read", 2 << 20, false, 503},
      {"read by the handler, chunked, too big", "/read", 0, true, 503},
      {"read ahead, fits again", "/body", 512 << 10, false, 200},
      {"read by the handler, fits", "/read", 512 << 10, false, 200},
  };
  for (const tc& c : cases) {
    std::optional<httpReply> r;
    if (c.chunked) {
      httpConn conn(port);
      conn.send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked);
      r = conn.read();
    } else {
      r = httpCall(port, "POST", c.path, {}, std::string(c.size, 'b'));
    }
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r->body, std::to_string(c.size)) << c.what;
    }
  }
}

// A file of 4 MiB, made once.
const std::filesystem::path& stallFile() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "dw-http-write-stall.bin";
    test::writeFile(p, std::string(4 << 20, 'f'));
    return p;
  }();
  return path;
}

// The write limit is for clients that read: one that takes nothing of its answer for writeStall is cut off, one
// that reads slowly, a piece now and then, gets the whole answer though it takes several times writeStall.
TEST(httpServerWriteStallTest, endsAClientThatTakesNothing) {
  routeTable routes = {
      {"/answer", [](httpRequest&, httpResponse& resp) { resp.body = std::string(32 << 20, 'a'); }},
      // The same from a file, a piece at a time.
      {"/parts",
       [](httpRequest&, httpResponse& resp) {
         auto f = fileReader::open(stallFile());
         if (!f) return plainError(resp, 500, f.error().text());
         resp.file = std::move(*f);
         resp.parts.assign(8, {"", 0, 4 << 20});
         resp.set("Content-Length", std::to_string(32 << 20));
       }},
  };
  serverLimits limits;
  limits.writeStall = std::chrono::milliseconds(600);
  int port = startLimitedServer(std::move(routes), limits);
  for (const char* target : {"/answer", "/parts"}) {
    boost::asio::io_context io;
    auto idle = connectTo(io, port);
    auto slow = connectTo(io, port);
    std::string request = std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(idle, boost::asio::buffer(request));
    boost::asio::write(slow, boost::asio::buffer(request));
    // A pause of a third of the stall limit after each read: some seconds for the whole answer.
    std::string slowly = readSlowly(slow, 4 << 20, std::chrono::milliseconds(200));
    EXPECT_GT(slowly.size(), 32u << 20) << target << ": the slow reader got " << slowly.size();
    std::string got = readSlowly(idle, 1 << 20, std::chrono::milliseconds(0));
    EXPECT_LT(got.size(), 32u << 20) << target << ": the idle client got " << got.size();
  }
}

// A loop drains at most drainRate a second: a client that keeps sending after an early answer is held to it
// (give or take what the sockets between hold), where without the cap it could send up to drainBytes at once.
TEST(httpServerDrainTest, aLoopDrainsAtMostItsRate) {
  serverLimits limits;
  limits.drainRate = 256 << 10;
  routeTable routes = {{"/refuse", [](httpRequest&, httpResponse& resp) { plainError(resp, 401, "unauthorized"); }}};
  int port = startLimitedServer(std::move(routes), limits);
  boost::asio::io_context io;
  auto sock = connectTo(io, port);
  boost::asio::write(
      sock, boost::asio::buffer(std::string("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n")));
  size_t sent = sendFor(sock, 48 << 20, std::chrono::milliseconds(2000));
  EXPECT_LT(sent, size_t(24) << 20);
}

}  // namespace
}  // namespace dw
