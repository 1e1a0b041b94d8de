// The server's request and response, free of the HTTP library, so handlers compile without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/file_reader.h"

namespace dw {

struct httpHeader {
  std::string name;
  std::string value;
};

struct httpResponse;

// The body of an answer sent piece by piece while its handler still runs (server-sent events), made by
// httpRequest::startStream. Any thread may call send; the pieces go out in the order of the calls.
class responseStream {
 public:
  virtual ~responseStream() = default;
  // Queues text as the body's next piece and returns without waiting for the client. Text sent after the handler
  // has returned, or once the client has gone or a write has failed (the request's context then ends), is
  // dropped; so is empty text.
  virtual void send(std::string text) = 0;
};

struct httpRequest {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // the raw request target
  std::string path;    // the target's path, percent-decoded
  std::string remote;  // the peer as host:port
  std::vector<httpHeader> headers;
  context ctx;  // ends when the client goes away or the request is finished

  // The first field of that name (compared without regard to case), or nullptr.
  const std::string* header(std::string_view name) const;
  // The token of the first Authorization field when it is "Bearer <token>" (the scheme's case aside), trimmed of
  // white space; nullopt for none or another scheme. It views that field.
  std::optional<std::string_view> bearerToken() const;

  // Reads the whole body, at most limit bytes, answering "Expect: 100-continue" first. Fails when the body is
  // longer than limit or cannot be read, and with the text kBodyOverBudget when its bytes would pass the server's
  // memory budget (the handler then answers with busyError). May be called once; a handler that never calls it leaves
  // the body unread, and the connection is closed after the answer.
  std::function<result<std::string>(size_t limit)> readBody;

  // Claims bytes more of the server's memory budget for what handling this request costs beyond its body's own
  // bytes (parsing it, building its answer); everything claimed goes back when the handler returns. A claim past
  // the budget waits a moment for other requests to give theirs back (on the network thread, after
  // beforeBlocking()) and is then refused: false, and the handler answers with busyError. Null, as in a request
  // that no server made, grants every claim.
  std::function<bool(size_t bytes)> claimMemory;

  // Set only for a handler of an HTTP/1.1 request that runs on a thread of its own (null on the network thread
  // and for HTTP/1.0): starts the answer at
  // once with head's status and headers, its body to follow in pieces (chunked transfer), and returns the stream
  // for them; nullptr when called again. The handler must stop every use of the stream before it returns; its
  // response's body is then sent as the last piece, and the response's status and other fields are ignored. The
  // write limit of the whole answer holds for the stream as for any answer.
  std::function<std::shared_ptr<responseStream>(const httpResponse& head)> startStream;
};

// A piece of a streamed body: text, or a byte range of the response's file.
struct bodyPart {
  std::string text;
  int64_t offset = -1;  // >= 0: a file range
  int64_t length = 0;
};

struct httpResponse {
  int status = 200;
  std::vector<httpHeader> headers;
  std::string body;  // used when file is empty
  // A streamed body: parts in order, read from file as they are sent. Content-Length must be set by the
  // handler for streamed bodies.
  std::shared_ptr<fileReader> file;
  std::vector<bodyPart> parts;
  bool headOnly = false;  // HEAD: headers as for the body, no body bytes

  // Replaces every field of that name.
  void set(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

// Whether the request's Accept fields (all of them) list type, e.g. "text/event-stream": a media range equal to it
// without regard to case, parameters allowed, unless its quality is 0. Wildcards ("*/*", "text/*") do not count.
bool acceptsMediaType(const httpRequest& req, std::string_view type);

// A plain-text error reply: status, text/plain; charset=utf-8, nosniff, msg and a newline.
void plainError(httpResponse& resp, int status, std::string_view msg);
// The answer to a request refused for want of memory: plainError 503 "503 Service Unavailable", with
// "Retry-After: 1".
void busyError(httpResponse& resp);
// 405 "method not allowed", with the Allow field naming the methods that are ("POST, DELETE").
void methodNotAllowed(httpResponse& resp, std::string_view allow);

// The error text of a body read that its bytes would take past the server's memory budget.
inline constexpr std::string_view kBodyOverBudget = "the request body does not fit the memory budget now";
// Status 200, application/json, the text and a newline.
void writeJSONBody(httpResponse& resp, std::string text);

using httpHandler = std::function<void(httpRequest&, httpResponse&)>;

}  // namespace dw
