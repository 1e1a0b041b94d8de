#include "http/connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "base/blocking.h"
#include "base/text.h"
#include "http/body_framing.h"
#include "http/event_loop.h"
#include "http/memory_budget.h"
#include "http/request_head.h"
#include "http/task_runner.h"

namespace dw {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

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

// The most one write of an answer hands the system at a time. On Windows a write completes only once all of it
// is sent, so its completion is the only sign of progress a client that reads slowly gives: a piece this size
// takes such a client well under the stall limit, and costs a loopback client next to nothing.
constexpr size_t kWritePiece = 256 * 1024;

const char* reasonOf(int status) { return bhttp::obsolete_reason(bhttp::int_to_status(unsigned(status))).data(); }

}  // namespace

class connection : public std::enable_shared_from_this<connection> {
 public:
  connection(tcp::socket sock, eventLoop& loop, const routeTable& routes, const serverLimits& limits,
             memoryBudget& budget)
      : stream_(std::move(sock)), loop_(loop), routes_(routes), limits_(limits), budget_(budget) {
    buffer_.reserve(64 * 1024);
    loop_.opened();
  }
  ~connection() {
    releaseAnswer();
    budget_.give(std::exchange(bodyHeld_, 0));
    loop_.closed();
  }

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
    chunkedOK_ = msg.version() >= 11;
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
      // What the handler claimed of the memory budget; it goes back once the handler has returned, and the
      // answer, while it waits to be written, is counted instead.
      size_t claimed = 0;
      req->claimMemory = [&budget = self->budget_, wait = self->limits_.budgetWait, &claimed](size_t n) {
        if (!budget.fits(n)) beforeBlocking();
        if (!budget.take(n, wait)) return false;
        claimed += n;
        return true;
      };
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
      req->claimMemory = nullptr;
      self->budget_.give(claimed);
      // The body, held by the request's readBody, goes with it.
      self->budget_.give(std::exchange(self->bodyHeld_, 0));
      req->readBody = nullptr;
      req->startStream = nullptr;
      req->ctx.cancel();
      bool head = req->method == "HEAD";
      if (onLoop && !handedOver) return self->respond(resp, head);
      asio::post(self->stream_.get_executor(), [self, resp, head] { self->respond(resp, head); });
    };
    if (onLoop) return work();
    // Only a handler on a thread of its own may stream: its pieces are posted to the loop like its answer. An
    // HTTP/1.0 client could not read the chunks.
    std::weak_ptr<connection> weak = shared_from_this();
    if (chunkedOK_)
      req->startStream = [weak, asked = false](const httpResponse& head) mutable -> std::shared_ptr<responseStream> {
        auto self = weak.lock();
        if (!self || asked) return nullptr;
        asked = true;
        auto out = std::make_shared<pieceStream>(weak);
        asio::post(self->stream_.get_executor(), [self, status = head.status, headers = head.headers]() mutable {
          self->beginStream(status, headers);
        });
        return out;
      };
    if (bodyDone_) watch();
    runner().submit(std::move(work));
  }

  // The stream a handler sends its pieces through; each piece is posted to the loop, so send never waits.
  class pieceStream : public responseStream {
   public:
    explicit pieceStream(std::weak_ptr<connection> conn) : conn_(std::move(conn)) {}
    void send(std::string text) override {
      auto self = conn_.lock();
      if (!self || text.empty()) return;
      asio::post(self->stream_.get_executor(), [self, t = std::move(text)]() mutable { self->streamPiece(t); });
    }

   private:
    std::weak_ptr<connection> conn_;
  };

  // On the loop: the head of a streamed answer goes out, chunked, and the pieces queue behind it. The watch for
  // the client going away goes on meanwhile.
  void beginStream(int status, std::vector<httpHeader>& headers) {
    streamed_ = true;
    if (clientGone_) return;
    if (!bodyDone_) keepAlive_ = false;
    headMsg_.emplace(bhttp::int_to_status(unsigned(status)), 11);
    for (const auto& h : headers) {
      if (!equalFoldASCII(h.name, "Content-Length") && !equalFoldASCII(h.name, "Transfer-Encoding")) {
        headMsg_->insert(h.name, h.value);
      }
    }
    headMsg_->chunked(true);
    headMsg_->keep_alive(keepAlive_);
    headSer_.emplace(*headMsg_);
    streamWriting_ = true;
    writeDeadline_ = headerDone_ + limits_.responseWrite;
    armWrite();
    bhttp::async_write_header(stream_, *headSer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->headSer_.reset();
      self->headMsg_.reset();
      self->streamWritten(ec);
    });
  }

  // On the loop: one piece as one chunk; nothing once the handler has returned.
  void streamPiece(const std::string& text) {
    if (!streamed_ || streamEnding_) return;
    appendChunk(text);
    pumpStream();
  }

  void appendChunk(const std::string& text) {
    if (text.empty()) return;
    static constexpr char kHex[] = "0123456789abcdef";
    char size[2 * sizeof(size_t)];
    char* at = std::end(size);
    for (size_t n = text.size(); n; n >>= 4) *--at = kHex[n & 15];
    streamOut_.append(at, std::end(size));
    streamOut_ += "\r\n";
    streamOut_ += text;
    streamOut_ += "\r\n";
  }

  // The handler has returned: its body is the last piece, then the chunked body ends.
  void endStream(const httpResponse& resp) {
    streamEnding_ = true;
    if (!clientGone_) {
      appendChunk(resp.body);
      streamOut_ += "0\r\n\r\n";
    }
    pumpStream();
  }

  // Writes what has queued, one write at a time, all of it at once; once the last piece is out the request
  // finishes as any other, after the watch read has ended.
  void pumpStream() {
    if (streamWriting_) return;
    if (clientGone_) {
      streamOut_.clear();
      if (streamEnding_) close();
      return;
    }
    if (!streamOut_.empty()) {
      streamBuf_.swap(streamOut_);
      streamOut_.clear();
      streamWriting_ = true;
      sendAll(streamBuf_.data(), streamBuf_.size(), [this](beast::error_code ec) { streamWritten(ec); });
      return;
    }
    if (!streamEnding_) return;
    responding_ = true;
    if (watching_) {
      streamDone_ = true;
      beast::error_code ec;
      stream_.socket().cancel(ec);
      return;
    }
    finished({});
  }

  // A write that fails or passes the write limit ends the request, as the client leaving does.
  void streamWritten(beast::error_code ec) {
    streamWriting_ = false;
    if (ec) {
      clientGone_ = true;
      reqCtx_.cancel();
    }
    pumpStream();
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
    framing_.emplace(*bodyParser_, limit, limits_.headerBytes);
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
      self->readBodySome(std::move(done));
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

  // Parses what the buffer holds and reads more until the body is whole or its framing fails; the framing keeps
  // what waits unparsed in the buffer small.
  void readBodySome(std::function<void(result<std::string>)> done) {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(framing_->put(buffer_.data(), ec));
      if (!holdBody()) return bodyRead(bhttp::error::body_limit, done);
      if (ec != bhttp::error::need_more) return bodyRead(ec, done);
    }
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this(), done](beast::error_code ec, size_t n) mutable {
                              if (ec == asio::error::eof) ec = bhttp::error::partial_message;
                              if (ec) return self->bodyRead(ec, done);
                              self->buffer_.commit(n);
                              self->readBodySome(std::move(done));
                            });
  }

  // Counts the memory the body read so far takes (its string's capacity, which grows by doubling, so this takes
  // the budget's lock a few times per body) against the budget; false when it does not fit. The network thread
  // cannot wait for others to give theirs back, so a body that does not fit now is refused at once.
  bool holdBody() {
    size_t size = bodyParser_->get().body().capacity();
    if (size <= bodyHeld_) return true;
    size_t more = size - bodyHeld_;
    if (!budget_.take(more, std::chrono::milliseconds(0))) {
      bodyOverBudget_ = true;
      return false;
    }
    bodyHeld_ += more;
    return true;
  }

  void bodyRead(beast::error_code ec, const std::function<void(result<std::string>)>& done) {
    bodyReading_ = false;
    bodyTimer_.cancel();
    if (ec) {
      keepAlive_ = false;
      // The part of the body read so far is of no further use.
      framing_.reset();
      bodyParser_.reset();
      budget_.give(std::exchange(bodyHeld_, 0));
      if (std::exchange(bodyOverBudget_, false)) return done(fail(std::string(kBodyOverBudget)));
      return done(fail(bodyLate_ ? "reading the request body timed out" : ec.message()));
    }
    bodyDone_ = true;
    done(std::move(bodyParser_->get().body()));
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
      if (self->streamDone_) {
        self->streamDone_ = false;
        return self->clientGone_ ? self->close() : self->finished({});
      }
      if (self->pending_) {
        auto [resp, head] = std::move(*self->pending_);
        self->pending_.reset();
        self->respond(resp, head);
      }
    });
  }

  void respond(std::shared_ptr<httpResponse> resp, bool head) {
    if (streamed_) return endStream(*resp);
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
    writeDeadline_ = headerDone_ + limits_.responseWrite;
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
    armWrite();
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
        sendAll(p.text.data(), p.text.size(), [this](beast::error_code ec) {
          if (ec) return finished(ec);
          writeParts();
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
      sendAll(chunk_.data(), *got, [this](beast::error_code ec) {
        if (ec) return finished(ec);
        writeParts();
      });
      return;
    }
    finished({});
  }

  void finished(beast::error_code ec) {
    releaseAnswer();
    streamed_ = streamEnding_ = false;
    streamBuf_.clear();
    resp_.reset();
    chunk_.clear();
    chunk_.shrink_to_fit();
    responding_ = false;
    if (!ec && !keepAlive_ && !bodyDone_) return drainAndClose();
    if (ec || !keepAlive_) return close();
    bodyStarted_ = false;
    framing_.reset();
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
    holdAnswer(plainMsg_->body().size());
    plainSer_.emplace(*plainMsg_);
    plainSer_->limit(kWritePiece);
    writeWholeSome();
  }

  void writeWholeSome() {
    armWrite();
    bhttp::async_write_some(stream_, *plainSer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && !self->plainSer_->is_done()) return self->writeWholeSome();
      self->plainSer_.reset();
      self->plainMsg_.reset();
      self->finished(ec);
    });
  }

  // Writes n bytes at data, which stay put until then is called, one write of what the client takes at a time:
  // each such write restarts the stall limit, and the write limit of the whole answer holds throughout.
  void sendAll(const char* data, size_t n, std::function<void(beast::error_code)> then) {
    armWrite();
    stream_.async_write_some(
        asio::buffer(data, std::min(n, kWritePiece)),
        [self = shared_from_this(), data, n, then = std::move(then)](beast::error_code ec, size_t k) mutable {
          if (ec || k >= n) return then(ec);
          self->sendAll(data + k, n - k, std::move(then));
        });
  }

  // Sets the stream's expiry for the next write: the stall limit from now, or the answer's write limit if sooner.
  void armWrite() {
    stream_.expires_at(std::min(writeDeadline_, std::chrono::steady_clock::now() + limits_.writeStall));
  }

  // An answer in memory counts against the budget from its first byte written to its last.
  void holdAnswer(size_t n) {
    releaseAnswer();
    budget_.force(n);
    answerHeld_ = n;
  }
  void releaseAnswer() {
    budget_.give(answerHeld_);
    answerHeld_ = 0;
  }

  // The staged close: no more sending, then the client's remaining bytes are read into one small buffer and
  // dropped, so the answer already sent is not destroyed by a reset; bounded by the drain limits.
  void drainAndClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drainUntil_ = std::chrono::steady_clock::now() + limits_.drainTotal;
    drained_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    drainSome();
  }

  // Reads into the loop's drain buffer, within what the loop may still drain this second; past that, waits for
  // the next second without reading, so the client cannot send faster than the loop's rate.
  void drainSome() {
    auto now = std::chrono::steady_clock::now();
    if (now >= drainUntil_ || drained_ >= limits_.drainBytes) return close();
    size_t allowed = loop_.drainAllowance(now, limits_.drainRate);
    if (allowed == 0) {
      stream_.expires_never();
      bodyTimer_.expires_at(std::min(drainUntil_, loop_.drainWindowEnd()));
      bodyTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        self->drainSome();
      });
      return;
    }
    stream_.expires_at(std::min(drainUntil_, now + limits_.drainIdle));
    stream_.async_read_some(loop_.drainBuffer(std::min(allowed, limits_.drainBytes - drained_)),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();  // the client finished, went away or stopped sending
                              self->drained_ += n;
                              self->loop_.drained(n);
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
    writeDeadline_ = std::chrono::steady_clock::now() + limits_.refusalWrite;
    writeWhole(resp);
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    reqCtx_.cancel();
    releaseAnswer();
  }

  beast::tcp_stream stream_;
  eventLoop& loop_;
  const routeTable& routes_;
  const serverLimits& limits_;
  memoryBudget& budget_;
  size_t answerHeld_ = 0;  // of budget_, for the answer in plainMsg_
  beast::flat_buffer buffer_;
  std::string header_;
  std::string remote_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
  std::optional<bodyFraming> framing_;  // refers to *bodyParser_, which calls back into it
  // Of budget_, for the body read into *bodyParser_ and then held by the request until its handler returns.
  size_t bodyHeld_ = 0;
  bool bodyOverBudget_ = false;
  std::chrono::steady_clock::time_point readStart_, headerDone_;
  context reqCtx_;
  bool keepAlive_ = true, expectContinue_ = false, bodyDone_ = false, bodyStarted_ = false, chunkedOK_ = false;
  bool watching_ = false, responding_ = false, clientGone_ = false;
  asio::steady_timer bodyTimer_{stream_.get_executor()};
  bool bodyReading_ = false, bodyLate_ = false;
  std::optional<std::pair<std::shared_ptr<httpResponse>, bool>> pending_;
  std::string continueMsg_;
  std::shared_ptr<httpResponse> resp_;
  std::optional<bhttp::response<bhttp::string_body>> plainMsg_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> plainSer_;
  std::chrono::steady_clock::time_point writeDeadline_;  // of the answer being written
  std::optional<bhttp::response<bhttp::empty_body>> headMsg_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> headSer_;
  // A streamed answer: its head was asked for (streamed_), the handler has returned (streamEnding_), a write of
  // it is under way (streamWriting_, from streamBuf_), and the last piece is out while the watch read ends
  // (streamDone_); streamOut_ holds the pieces that queued meanwhile.
  bool streamed_ = false, streamEnding_ = false, streamWriting_ = false, streamDone_ = false;
  std::string streamOut_, streamBuf_;
  size_t part_ = 0;
  int64_t partDone_ = 0;
  std::string chunk_;
  std::chrono::steady_clock::time_point drainUntil_;
  size_t drained_ = 0;
};

void startConnection(tcp::socket&& sock, eventLoop& loop, const routeTable& routes, const serverLimits& limits,
                     memoryBudget& budget) {
  std::make_shared<connection>(std::move(sock), loop, routes, limits, budget)->start();
}

}  // namespace dw
