// Serving an opened file as a standard HTTP file server does (without entity tags): Last-Modified
// and the conditional headers, single and multiple byte ranges, a content type by extension or from
// the first bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "http/message.h"
#include "platform/file_reader.h"

namespace dw {

// Fills resp for req (any method; ranges and If-Range count for GET and HEAD only) with file's
// content. name chooses the content type by its extension; without a known one the first 512 bytes
// decide. The body is left as parts of file, never read here, so resp keeps file open until it is
// sent. Answers 200, 206, 304, 412, 416, or 500 "500 Internal Server Error" when the file's size or
// modification time cannot be read. Headers that the caller set before (such as
// Content-Disposition) stay.
void serveFile(const httpRequest& req, httpResponse& resp, const std::string& name, std::shared_ptr<fileReader> file);

// The body that resp describes, whole: its text, or its parts with the file's ranges read (headOnly
// aside). For tests and small answers; the server streams parts instead.
result<std::string> bodyBytes(const httpResponse& resp);

// IMF-fixdate in GMT, seconds precision: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(wallClock::time_point t);
// The three HTTP date forms: IMF-fixdate, the obsolete RFC 850 form and asctime's; nullopt for
// anything else.
std::optional<wallClock::time_point> parseHTTPDate(std::string_view s);

// The content type for a file name's extension (compared in lower case), or empty when it is not in
// the table.
std::string typeByExtension(std::string_view name);
// The content type that the first bytes of a file suggest; application/octet-stream when nothing
// fits.
std::string sniffType(std::string_view head);

}  // namespace dw
