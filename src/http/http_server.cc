#include "http/http_server.h"

#include "base/blocking.h"
#include "base/text.h"
#include "http/request_head.h"
#include "platform/net.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace dw {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs every task on a thread of its own: an idle thread when one waits, else a new one. Threads that stay idle
// for a minute end, so a burst of long tool calls leaves nothing behind. Each idle thread waits on a signal of
// its own, and the list of idle threads is locked only to take out or put back one entry: a task wakes exactly
// the thread that runs it, and tasks of different connections never wait in one queue or on one lock.
class taskRunner {
 public:
  void submit(std::function<void()> task) {
    std::shared_ptr<worker> w;
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        w = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (w) return w->hand(std::move(task));
    std::thread([this, t = std::move(task)]() mutable { work(std::move(t)); }).detach();
  }

 private:
  struct worker {
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> task;  // guarded by mu

    void hand(std::function<void()> t) {
      {
        std::lock_guard lock(mu);
        task = std::move(t);
      }
      cv.notify_one();
    }
  };

  void work(std::function<void()> task) {
    auto self = std::make_shared<worker>();
    for (;;) {
      task();
      task = nullptr;
      {
        std::lock_guard lock(mu_);
        idle_.push_back(self);  // the most recent last, so the thread that ran last runs next
      }
      std::unique_lock lock(self->mu);
      if (!self->cv.wait_for(lock, std::chrono::seconds(60), [&] { return self->task != nullptr; })) {
        lock.unlock();
        {
          std::lock_guard idle(mu_);
          auto it = std::find(idle_.begin(), idle_.end(), self);
          if (it != idle_.end()) {
            idle_.erase(it);
            return;
          }
        }
        // A task took this thread off the list just now and is on its way.
        lock.lock();
        self->cv.wait(lock, [&] { return self->task != nullptr; });
      }
      task = std::move(self->task);
      self->task = nullptr;
    }
  }

  std::mutex mu_;  // guards idle_
  std::vector<std::shared_ptr<worker>> idle_;
};

taskRunner& runner() {
  static taskRunner* r = new taskRunner();  // never destroyed: detached threads use it until the process ends
  return *r;
}

// Counts the loops that stopped, for serve() to return once all have.
struct stopCount {
  std::mutex mu;
  std::condition_variable cv;
  size_t stopped = 0;  // guarded by mu
};

// An event loop and the one thread that runs it at a time. A handler that runs on the loop and must wait hands
// the loop to a new thread first (handOver) and leaves the loop once it has answered, so the loop's other
// connections never wait for it, and a handler that needs no wait makes no thread hand-off at all.
//
// The loop is made for one thread (its posts from inside go to the thread's own queue). Two threads are inside
// it only while the one that handed it on finishes its handler, which touches no connection's state but its
// request's: what that handler posts reaches the shared queue when it returns, and a post from outside the loop
// then wakes the new runner.
class eventLoop {
 public:
  explicit eventLoop(stopCount& stops) : stops_(stops) {}

  asio::io_context io{1};

  // Runs the loop on this thread, as its turn-th runner, until the loop is handed on or stopped.
  void run(uint64_t turn) {
    for (;;) {
      try {
        while (turn_.load(std::memory_order_acquire) == turn) {
          if (io.run_one() == 0) {
            std::lock_guard lock(stops_.mu);
            stops_.stopped++;
            stops_.cv.notify_all();
            return;
          }
        }
        break;
      } catch (const std::exception& e) {
        // A throwing handler must not end the server: log and go on.
        fprintf(stderr, "http: %s\n", e.what());
      }
    }
    asio::post(io, [] {});
  }

  // Called by the runner from inside a handler: a new thread runs the loop from now on. When no thread can be
  // had, the loop waits for the handler, as it would without this.
  void handOver() {
    uint64_t next = turn_.load() + 1;
    turn_.store(next, std::memory_order_release);
    try {
      runner().submit([this, next] { run(next); });
    } catch (const std::exception& e) {
      fprintf(stderr, "http: handing the loop on: %s\n", e.what());
      turn_.store(next - 1, std::memory_order_release);
    }
  }

  uint64_t turn() const { return turn_.load(std::memory_order_acquire); }

  // The connections on this loop, counted by the connections themselves.
  int connections() const { return connections_.load(std::memory_order_relaxed); }
  void opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  stopCount& stops_;
  std::atomic<int> connections_{0};
  // Only the runner changes it, so the new runner's number is always the last.
  std::atomic<uint64_t> turn_{0};
};

std::string peerText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// The largest body whose handler runs on the connection's own thread. Larger ones go to a thread of their
// own even so: looking at a 16 MiB batch and answering each of its pings would hold up every other connection of
// that thread for a while.
constexpr size_t kInlineBody = 64 * 1024;

const char* reasonOf(int status) { return bhttp::obsolete_reason(bhttp::int_to_status(unsigned(status))).data(); }

}  // namespace

class connection : public std::enable_shared_from_this<connection> {
 public:
  connection(tcp::socket sock, eventLoop& loop, const routeTable& routes, const serverLimits& limits)
      : stream_(std::move(sock)), loop_(loop), routes_(routes), limits_(limits) {
    buffer_.reserve(64 * 1024);
    loop_.opened();
  }
  ~connection() { loop_.closed(); }

  void start() {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? std::string("unknown") : peerText(ep);
    stream_.socket().set_option(tcp::no_delay(true), ec);
    readStart_ = std::chrono::steady_clock::now();
    readHeader(false);
  }

 private:
  // idle: the connection waits for a further request, which may take the idle limit to begin.
  void readHeader(bool idle) {
    header_.clear();
    // Bytes of the next request may already sit in the buffer.
    if (buffer_.size() > 0) {
      auto data = buffer_.data();
      header_.append(static_cast<const char*>(data.data()), data.size());
      buffer_.consume(buffer_.size());
    }
    if (header_.empty() && idle) {
      stream_.expires_after(limits_.idle);
      header_.resize(4096);
      stream_.async_read_some(asio::buffer(header_), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (ec) return self->close();
        self->header_.resize(n);
        self->readStart_ = std::chrono::steady_clock::now();
        self->continueHeader();
      });
      return;
    }
    continueHeader();
  }

  void continueHeader() {
    stream_.expires_at(readStart_ + limits_.headerRead);
    size_t end = header_.find("\r\n\r\n");
    if (end != std::string::npos) return onHeader(end + 4);
    if (header_.size() > limits_.headerBytes) return refuse(431, "431 Request Header Fields Too Large");
    asio::async_read_until(stream_, asio::dynamic_buffer(header_, limits_.headerBytes + 4), "\r\n\r\n",
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             if (ec == asio::error::not_found) {
                               return self->refuse(431, "431 Request Header Fields Too Large");
                             }
                             if (ec) return self->close();
                             self->onHeader(n);
                           });
  }

  void onHeader(size_t headerLen) {
    parser_.emplace();
    size_t used = 0;
    int status = parseHead(*parser_, std::string_view(header_).substr(0, headerLen), limits_.headerBytes, used);
    if (status == 431) return refuse(431, "431 Request Header Fields Too Large");
    if (status != 0) return refuse(400, "400 Bad Request");
    // What followed the headers is the start of the body or of the next request.
    std::string_view rest(header_.data() + used, header_.size() - used);
    auto buf = buffer_.prepare(rest.size());
    memcpy(buf.data(), rest.data(), rest.size());
    buffer_.commit(rest.size());
    header_.clear();
    headerDone_ = std::chrono::steady_clock::now();
    dispatch();
  }

  void dispatch() {
    auto& msg = parser_->get();
    auto req = std::make_shared<httpRequest>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    std::string query;
    if (!decodeTargetPath(req->target, req->path, query)) return refuse(400, "400 Bad Request");
    req->remote = remote_;
    for (const auto& f : msg) req->headers.push_back({std::string(f.name_string()), std::string(f.value())});
    reqCtx_ = context().withCancel();
    req->ctx = reqCtx_;
    keepAlive_ = msg.keep_alive();
    expectContinue_ = false;
    if (auto it = msg.find(bhttp::field::expect); it != msg.end()) {
      expectContinue_ = equalFoldASCII(it->value(), "100-continue");
    }
    bodyDone_ = parser_->is_done();
    std::weak_ptr<connection> weak = shared_from_this();
    req->readBody = [weak](size_t limit) -> result<std::string> {
      auto self = weak.lock();
      if (!self) return fail("connection closed");
      return self->readBodyBlocking(limit);
    };
    // A handler that will read the body anyway gets it read here first, which saves two hand-offs.
    const route* r = cleanURLPath(req->path) == req->path ? findRoute(routes_, req->path) : nullptr;
    size_t limit = r && r->bodyLimit && !bodyDone_ ? r->bodyLimit(*req) : 0;
    if (limit == 0) return runHandler(req, false);
    auto done = [self = shared_from_this(), req, r](result<std::string> body) {
      placement where = body && body->size() <= kInlineBody && r->place ? r->place(*req, *body) : placement::kOwnThread;
      bool onLoop = where == placement::kLoop || (where == placement::kLoopWhenAlone && self->loop_.connections() == 1);
      auto shared = std::make_shared<result<std::string>>(std::move(body));
      req->readBody = [shared](size_t) -> result<std::string> { return std::move(*shared); };
      self->runHandler(req, onLoop);
    };
    startBodyRead(limit, std::move(done));
  }

  // Runs the route's handler and answers. A handler that runs inline runs here on the loop and answers at once,
  // unless it has to wait: then the loop goes on on another thread first (beforeBlocking) and the answer is posted
  // to it. Any other handler runs on a thread of its own, so that it may block. Callers return right after this,
  // since a handler that handed the loop on no longer owns the connection once it has posted its answer.
  void runHandler(std::shared_ptr<httpRequest> req, bool onLoop) {
    auto work = [self = shared_from_this(), req, onLoop] {
      auto resp = std::make_shared<httpResponse>();
      bool handedOver = false;
      {
        std::optional<blockingHook> hook;
        if (onLoop) hook.emplace([](void* c) { static_cast<connection*>(c)->handOver(); }, self.get());
        try {
          serveRoute(self->routes_, *req, *resp);
        } catch (const std::exception& e) {
          *resp = httpResponse();
          plainError(*resp, 500, "500 Internal Server Error");
        }
        handedOver = hook && hook->ran();
      }
      req->readBody = nullptr;
      req->ctx.cancel();
      bool head = req->method == "HEAD";
      if (onLoop && !handedOver) return self->respond(resp, head);
      asio::post(self->stream_.get_executor(), [self, resp, head] { self->respond(resp, head); });
    };
    if (onLoop) return work();
    if (bodyDone_) watch();
    runner().submit(std::move(work));
  }

  // An inline handler is about to wait, on the loop's thread: the client going away is watched for from now on,
  // and the loop goes on on another thread.
  void handOver() {
    if (bodyDone_) watch();
    loop_.handOver();
  }

  // Called on a handler's thread: the read itself runs on the connection's executor.
  result<std::string> readBodyBlocking(size_t limit) {
    auto done = std::make_shared<std::promise<result<std::string>>>();
    auto fut = done->get_future();
    asio::post(stream_.get_executor(), [self = shared_from_this(), limit, done] {
      self->startBodyRead(limit, [self, done](result<std::string> body) {
        if (self->bodyDone_) self->watch();
        done->set_value(std::move(body));
      });
    });
    return fut.get();
  }

  // Reads the whole body on the connection's executor, at most limit bytes, answering "Expect: 100-continue"
  // first; then calls done. Runs once per request.
  void startBodyRead(size_t limit, std::function<void(result<std::string>)> done) {
    if (bodyStarted_) return done(fail("the request body was already read"));
    bodyStarted_ = true;
    if (bodyDone_) return done(std::string());  // the request has no body
    bodyParser_.emplace(std::move(*parser_));
    bodyParser_->body_limit(limit);
    auto len = bodyParser_->content_length();
    if (len && *len > limit) {
      keepAlive_ = false;
      return done(fail("body too large"));
    }
    auto readIt = [self = shared_from_this(), done] {
      // A body late past the request limit is still answered (413), so its deadline stops the read instead of
      // closing the socket as the stream's own expiry would.
      self->stream_.expires_never();
      self->bodyReading_ = true;
      self->bodyTimer_.expires_at(self->readStart_ + self->limits_.requestRead);
      self->bodyTimer_.async_wait([self](beast::error_code ec) {
        if (ec || !self->bodyReading_) return;
        self->bodyLate_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
      });
      bhttp::async_read(self->stream_, self->buffer_, *self->bodyParser_, [self, done](beast::error_code ec, size_t) {
        self->bodyReading_ = false;
        self->bodyTimer_.cancel();
        if (ec) {
          self->keepAlive_ = false;
          return done(fail(self->bodyLate_ ? "reading the request body timed out" : ec.message()));
        }
        self->bodyDone_ = true;
        done(std::move(self->bodyParser_->get().body()));
      });
    };
    if (!expectContinue_) return readIt();
    continueMsg_ = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_at(headerDone_ + limits_.responseWrite);
    asio::async_write(stream_, asio::buffer(continueMsg_),
                      [self = shared_from_this(), done, readIt](beast::error_code ec, size_t) {
                        if (ec) {
                          self->keepAlive_ = false;
                          return done(fail(ec.message()));
                        }
                        readIt();
                      });
  }

  // While the handler runs, one pending read notices the client going away and ends the request's context.
  // Bytes it reads belong to the next request.
  void watch() {
    if (watching_ || responding_) return;
    watching_ = true;
    auto buf = buffer_.prepare(4096);
    stream_.socket().async_read_some(buf, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->watching_ = false;
      if (!ec) {
        self->buffer_.commit(n);
        // A client that pipelines a lot is not read further until this request is answered.
        if (!self->responding_ && self->buffer_.size() < (1 << 20)) return self->watch();
      } else if (ec != asio::error::operation_aborted) {
        self->clientGone_ = true;
        self->reqCtx_.cancel();
      }
      if (self->pending_) {
        auto [resp, head] = std::move(*self->pending_);
        self->pending_.reset();
        self->respond(resp, head);
      }
    });
  }

  void respond(std::shared_ptr<httpResponse> resp, bool head) {
    responding_ = true;
    if (watching_) {
      // The watch read must finish before the answer is written and the next request read.
      pending_.emplace(resp, head);
      beast::error_code ec;
      stream_.socket().cancel(ec);
      return;
    }
    if (clientGone_) return close();
    if (!bodyDone_) keepAlive_ = false;  // an unread body is dropped, not read as the next request
    resp_ = resp;
    stream_.expires_at(headerDone_ + limits_.responseWrite);
    int status = resp->status;
    bool streamed = resp->file != nullptr;
    if (!head && !streamed) return writeWhole(*resp);
    headMsg_.emplace(bhttp::int_to_status(unsigned(status)), 11);
    for (const auto& h : resp->headers) headMsg_->insert(h.name, h.value);
    if (!streamed && headMsg_->find(bhttp::field::content_length) == headMsg_->end() && status >= 200 &&
        status != 204 && status != 304) {
      headMsg_->content_length(resp->body.size());
    }
    headMsg_->keep_alive(keepAlive_);
    headSer_.emplace(*headMsg_);
    bhttp::async_write_header(stream_, *headSer_, [self = shared_from_this(), head](beast::error_code ec, size_t) {
      self->headSer_.reset();
      self->headMsg_.reset();
      if (ec || head) return self->finished(ec);
      self->part_ = 0;
      self->partDone_ = 0;
      self->writeParts();
    });
  }

  // Sends the parts of a streamed body one chunk at a time, so a large file never sits in memory. A client that
  // stops reading holds its chunk until the write limit: 64 KiB keeps hundreds of them cheap and still moves
  // more than a gigabyte a second over loopback.
  void writeParts() {
    while (part_ < resp_->parts.size()) {
      const bodyPart& p = resp_->parts[part_];
      if (p.offset < 0) {
        part_++;
        asio::async_write(stream_, asio::buffer(p.text), [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec) return self->finished(ec);
          self->writeParts();
        });
        return;
      }
      int64_t left = p.length - partDone_;
      if (left <= 0) {
        part_++;
        partDone_ = 0;
        continue;
      }
      if (chunk_.empty()) chunk_.resize(64 * 1024);
      size_t want = size_t(std::min<int64_t>(left, int64_t(chunk_.size())));
      auto got = resp_->file->readAt(p.offset + partDone_, chunk_.data(), want);
      if (!got || *got == 0) {
        // The file shrank or failed under us: the promised length cannot be kept, so the connection ends.
        keepAlive_ = false;
        return finished(beast::error_code(asio::error::broken_pipe));
      }
      partDone_ += int64_t(*got);
      asio::async_write(stream_, asio::buffer(chunk_.data(), *got),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->finished(ec);
                          self->writeParts();
                        });
      return;
    }
    finished({});
  }

  void finished(beast::error_code ec) {
    resp_.reset();
    chunk_.clear();
    chunk_.shrink_to_fit();
    responding_ = false;
    if (!ec && !keepAlive_ && !bodyDone_) return drainAndClose();
    if (ec || !keepAlive_) return close();
    bodyStarted_ = false;
    bodyParser_.reset();
    parser_.reset();
    readStart_ = std::chrono::steady_clock::now();
    readHeader(true);
  }

  // Writes an answer whose body is in memory (taken from resp) as one message, then finishes the request.
  void writeWhole(httpResponse& resp) {
    plainMsg_.emplace(bhttp::int_to_status(unsigned(resp.status)), 11);
    if (plainMsg_->result() == bhttp::status::unknown) plainMsg_->reason(reasonOf(resp.status));
    for (const auto& h : resp.headers) plainMsg_->insert(h.name, h.value);
    plainMsg_->body() = std::move(resp.body);
    plainMsg_->keep_alive(keepAlive_);
    plainMsg_->prepare_payload();
    bhttp::async_write(stream_, *plainMsg_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->plainMsg_.reset();
      self->finished(ec);
    });
  }

  // The staged close: no more sending, then the client's remaining bytes are read into one small buffer and
  // dropped, so the answer already sent is not destroyed by a reset; bounded by the drain limits.
  void drainAndClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drainUntil_ = std::chrono::steady_clock::now() + limits_.drainTotal;
    drained_ = 0;
    drainBuf_.resize(64 * 1024);
    buffer_.clear();
    drainSome();
  }

  void drainSome() {
    auto now = std::chrono::steady_clock::now();
    if (now >= drainUntil_ || drained_ >= limits_.drainBytes) return close();
    stream_.expires_at(std::min(drainUntil_, now + limits_.drainIdle));
    stream_.async_read_some(asio::buffer(drainBuf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();  // the client finished (end of stream), went away or stopped sending
      self->drained_ += n;
      self->drainSome();
    });
  }

  // Answers a request that cannot be parsed or is too large, then closes in stages (keepAlive_ is off and the
  // rest of the request stays unread, so finished drains it).
  void refuse(int status, const char* msg) {
    httpResponse resp;
    plainError(resp, status, msg);
    keepAlive_ = false;
    bodyDone_ = false;
    stream_.expires_after(limits_.refusalWrite);
    writeWhole(resp);
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    reqCtx_.cancel();
    drainBuf_.clear();
    drainBuf_.shrink_to_fit();
  }

  beast::tcp_stream stream_;
  eventLoop& loop_;
  const routeTable& routes_;
  const serverLimits& limits_;
  beast::flat_buffer buffer_;
  std::string header_;
  std::string remote_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
  std::chrono::steady_clock::time_point readStart_, headerDone_;
  context reqCtx_;
  bool keepAlive_ = true, expectContinue_ = false, bodyDone_ = false, bodyStarted_ = false;
  bool watching_ = false, responding_ = false, clientGone_ = false;
  asio::steady_timer bodyTimer_{stream_.get_executor()};
  bool bodyReading_ = false, bodyLate_ = false;
  std::optional<std::pair<std::shared_ptr<httpResponse>, bool>> pending_;
  std::string continueMsg_;
  std::shared_ptr<httpResponse> resp_;
  std::optional<bhttp::response<bhttp::string_body>> plainMsg_;
  std::optional<bhttp::response<bhttp::empty_body>> headMsg_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> headSer_;
  size_t part_ = 0;
  int64_t partDone_ = 0;
  std::string chunk_;
  std::chrono::steady_clock::time_point drainUntil_;
  size_t drained_ = 0;
  std::string drainBuf_;
};

// One event loop per thread, each connection on one of them, so that a connection's steps never hop between
// threads; handlers that may block run on threads of their own.
struct httpServer::impl {
  routeTable routes;
  serverLimits limits;
  stopCount stops;
  std::vector<std::unique_ptr<eventLoop>> loops;
  std::optional<tcp::acceptor> acceptor;
  size_t next = 0;
  std::optional<asio::steady_timer> retry;  // on the acceptor's loop
  std::chrono::milliseconds backoff{0};

  impl() { loops.push_back(std::make_unique<eventLoop>(stops)); }

  void accept() {
    // The loop with the fewest connections, the search starting one further each time: a connection alone on
    // its loop may run its CAD calls there (kLoopWhenAlone), so connections spread before they double up. The
    // choice is made now, for the next connection, since a socket stays with the loop it was made on (on Windows,
    // with that loop's completion port).
    size_t from = next++;
    eventLoop* pick = loops[from % loops.size()].get();
    for (size_t i = 1; i < loops.size() && pick->connections() > 0; i++) {
      eventLoop* l = loops[(from + i) % loops.size()].get();
      if (l->connections() < pick->connections()) pick = l;
    }
    eventLoop& loop = *pick;
    try {
      acceptor->async_accept(loop.io, [this, &loop](beast::error_code ec, tcp::socket sock) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec) return retryAccept(ec.message());
        try {
          std::make_shared<connection>(std::move(sock), loop, routes, limits)->start();
        } catch (const std::exception& e) {
          return retryAccept(e.what());
        }
        backoff = {};
        accept();
      });
    } catch (const std::exception& e) {
      retryAccept(e.what());
    }
  }

  // Out of descriptors or memory, the waiting connection stays queued and the next accept would fail at once:
  // wait, longer each time, while the open connections go on being served.
  void retryAccept(const std::string& why) {
    using namespace std::chrono_literals;
    backoff = std::min(backoff == 0ms ? 5ms : backoff * 2, 1000ms);
    fprintf(stderr, "http: accept: %s; retrying in %lld ms\n", why.c_str(), (long long)backoff.count());
    retry->expires_after(backoff);
    retry->async_wait([this](beast::error_code) { accept(); });
  }
};

httpServer::httpServer(routeTable routes, serverLimits limits) : p_(std::make_unique<impl>()) {
  p_->routes = std::move(routes);
  p_->limits = limits;
}

httpServer::~httpServer() = default;

result<void> httpServer::listen(const std::string& addr) {
  auto failWith = [&](const std::string& why) { return fail("listen tcp " + addr + ": " + why); };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return failWith("missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535) {
      return failWith("invalid port " + port);
    }
    ep = tcp::endpoint(tcp::v6(), uint16_t(std::stoi(port)));
  } else {
    tcp::resolver resolver(p_->loops[0]->io);
    auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return failWith(ec ? ec.message() : "no address");
    ep = results.begin()->endpoint();
  }
  p_->acceptor.emplace(p_->loops[0]->io);
  p_->acceptor->open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: every IPv4 interface then.
    ep = tcp::endpoint(tcp::v4(), ep.port());
    ec = {};
    p_->acceptor->open(ep.protocol(), ec);
  }
  if (ec) return failWith(ec.message());
  if (ep.protocol() == tcp::v6() && host.empty()) p_->acceptor->set_option(asio::ip::v6_only(false), ec);
  if (listenReuseAddress()) p_->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  p_->acceptor->bind(ep, ec);
  if (ec) return failWith(ec.message());
  p_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failWith(ec.message());
  return {};
}

int httpServer::port() const {
  beast::error_code ec;
  return p_->acceptor ? p_->acceptor->local_endpoint(ec).port() : 0;
}

result<void> httpServer::serve() {
  if (!p_->acceptor) return fail("serve: not listening");
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  while (p_->loops.size() < n) p_->loops.push_back(std::make_unique<eventLoop>(p_->stops));
  // A loop makes its descriptors (epoll, eventfd) with its first socket: make them now, not when a connection
  // comes in while none are left.
  for (auto& loop : p_->loops) tcp::socket first(loop->io);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : p_->loops) guards.push_back(asio::make_work_guard(loop->io));
  p_->retry.emplace(p_->loops[0]->io);
  p_->accept();
  // Each loop runs on a thread of the task runner, since a loop handed on leaves the thread that ran it.
  for (auto& loop : p_->loops) {
    eventLoop* l = loop.get();
    runner().submit([l] { l->run(l->turn()); });
  }
  std::unique_lock lock(p_->stops.mu);
  p_->stops.cv.wait(lock, [&] { return p_->stops.stopped == p_->loops.size(); });
  return fail("serve: stopped accepting");
}

}  // namespace dw
