/*
 * Answers a request for a file by turning it into a status, headers and a list of body parts,
 * reading no more of the file than the first bytes needed to guess a type. serveFile drives the
 * rest in a fixed order: the conditional headers, which may end the answer early, then the content
 * type, then the ranges, then the parts and their total length. A part with a negative offset
 * carries its own text and any other names a stretch of the file, a convention bodyBytes follows
 * to build the whole body as one string.
 */
#include "http/file_serving.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/text.h"
#include "platform/crypto.h"

namespace dw {
namespace {

using namespace std::chrono;

// Serves both as the most that firstBytes reads and as the length at which looksLikeText assumes a
// cut, so both must use the same value.
constexpr size_t kSniffLen = 512;

// Sunday comes first because httpDate indexes this with weekday::c_encoding(), which is 0 for
// Sunday.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// Indexed from 0, so httpDate takes one off the month and parseHTTPDate adds one.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A cursor over one date text; every step fails on the first byte that does not fit.
struct dateScanner {
  std::string_view s;
  size_t i = 0;

  // The cursor moves only over bytes that matched, so i never passes the end and substr cannot
  // throw.
  bool lit(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  // Takes exactly n digits; on failure neither out nor the cursor has changed.
  bool digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; k++) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  // The first entry that fits wins, which works because no name in a table is the beginning of
  // another in it.
  template <size_t N>
  bool name(const std::array<const char*, N>& names, int& out) {
    for (size_t k = 0; k < N; k++) {
      if (lit(names[k])) {
        out = int(k);
        return true;
      }
    }
    return false;
  }
  // Checks the shape only: 99:99:99 passes here and is turned down by makeTime.
  bool clock(int& h, int& m, int& sec) {
    return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, sec);
  }
  bool done() const { return i == s.size(); }
};

std::optional<wallClock::time_point> makeTime(int y, int mon, int d, int h, int m, int sec) {
  year_month_day ymd{year(y), month(unsigned(mon)), day(unsigned(d))};
  // The numbers come from digits(), so none is negative and upper bounds are enough. ok() refuses
  // dates such as 30 February.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  auto t = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec);
  // The clock counts nanoseconds, so it holds the years 1678 to 2261 only; a date beyond (any client may send one)
  // reads as the nearest second it holds, which compares with every file's time as the date itself would.
  t = std::clamp(t, ceil<seconds>(wallClock::time_point::min()), floor<seconds>(wallClock::time_point::max()));
  // Must follow the clamp: widening an unclamped year such as 9999 from seconds to nanoseconds
  // would overflow.
  return time_point_cast<wallClock::duration>(t);
}

// Content-Type by extension; the drawing formats first, then the common others.
struct typeEntry {
  const char* ext;
  const char* type;
};
// Extensions are lower case and include the dot, the form typeByExtension compares with.
constexpr typeEntry kTypes[] = {
    {".dxf", "image/vnd.dxf"},
    {".dwg", "image/vnd.dwg"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".pdf", "application/pdf"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".log", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".step", "application/step"},
    {".stp", "application/step"},
    {".stl", "model/stl"},
};

// Text as a file server understands it: valid UTF-8 without the control bytes that only binary data
// holds (tab, line feed, form feed, carriage return and escape are text). head may end inside a
// character when it was cut at the sniffing length.
bool looksLikeText(std::string_view head) {
  for (size_t i = 0; i < head.size();) {
    unsigned char c = head[i];
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return false;
    char32_t cp;
    size_t n = utf8Rune(head, i, cp);
    // A broken last character is forgiven only in a head of the full 512 bytes; a shorter one was
    // not cut at the limit, so there the bytes are simply not text.
    if (n == 0) return head.size() == kSniffLen && utf8Truncated(head, i);
    i += n;
  }
  return true;
}

// kNone means the header is absent or unusable, which lets serveFile go on to the next condition;
// kTrue and kFalse both settle the matter.
enum class cond { kNone, kTrue, kFalse };

bool anyStar(std::string_view list) {
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // Without a further comma, comma - start still exceeds what is left, so substr takes the rest
    // of the list.
    if (trimOWS(list.substr(start, comma - start)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// An absent header and a blank one both give an empty view. The view points into req and must not
// outlive it.
std::string_view headerOf(const httpRequest& req, std::string_view name) {
  const std::string* h = req.header(name);
  return h ? trimOWS(*h) : std::string_view();
}

// The file has no entity tag, so only "*" matches it.
cond checkIfMatch(const httpRequest& req) {
  std::string_view h = headerOf(req, "If-Match");
  if (h.empty()) return cond::kNone;
  return anyStar(h) ? cond::kTrue : cond::kFalse;
}

cond checkIfNoneMatch(const httpRequest& req) {
  std::string_view h = headerOf(req, "If-None-Match");
  if (h.empty()) return cond::kNone;
  // A list of tags gives kTrue, not kNone, so that If-Modified-Since is then ignored.
  return anyStar(h) ? cond::kFalse : cond::kTrue;
}

// Dates compare at the seconds precision of Last-Modified.
cond checkDate(const httpRequest& req, std::string_view name, std::optional<sys_seconds> mod, bool modifiedIsTrue) {
  std::string_view h = headerOf(req, name);
  if (h.empty() || !mod) return cond::kNone;
  auto t = parseHTTPDate(h);
  if (!t) return cond::kNone;
  // The file's time is already cut to seconds: one changed at 10:00:05.7 counts as unmodified
  // against a header saying 10:00:05, the very date it was sent with.
  bool modified = *mod > floor<seconds>(*t);
  // If-Modified-Since passes true and If-Unmodified-Since false, so kFalse means "do not send the
  // file" for both.
  return modified == modifiedIsTrue ? cond::kTrue : cond::kFalse;
}

cond checkIfRange(const httpRequest& req, std::optional<sys_seconds> mod) {
  std::string_view h = headerOf(req, "If-Range");
  if (h.empty()) return cond::kNone;
  // This is an entity tag, and the file has none to match, so the range is dropped and the whole
  // file sent.
  if (h.front() == '"' || h.starts_with("W/")) return cond::kFalse;
  if (!mod) return cond::kFalse;
  auto t = parseHTTPDate(h);
  // Only the exact second will do, as the client joins the range to bytes it already has; an older
  // or a newer date, or one that does not parse, gets the whole file.
  return t && floor<seconds>(*t) == *mod ? cond::kTrue : cond::kFalse;
}

// A range already fitted to the file: for a file that is not empty, parseRanges yields only
// lengths of at least 1 that end within it.
struct byteRange {
  int64_t start = 0;
  int64_t length = 0;
};

enum class rangeOutcome { kWhole, kRanges, kUnsatisfiable };

// Digits only; a number too large for int64 saturates, which a range treats as beyond the end.
bool parsePos(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // The test runs before the multiplication, so v never overflows; once at the maximum, it stays
    // there through further digits.
    v = v > (std::numeric_limits<int64_t>::max() - d) / 10 ? std::numeric_limits<int64_t>::max() : v * 10 + d;
  }
  out = v;
  return true;
}

// A malformed header is ignored (the whole file is served), as a server may do with any Range it
// does not take.
rangeOutcome parseRanges(std::string_view h, int64_t size, std::vector<byteRange>& out) {
  size_t eq = h.find('=');
  if (eq == std::string_view::npos || !equalFoldASCII(trimOWS(h.substr(0, eq)), "bytes")) return rangeOutcome::kWhole;
  std::string_view list = h.substr(eq + 1);
  // Notes a well-formed range that selects nothing. It counts only when no other item gives a
  // range: of 1000 bytes, "0-9,5000-" still serves the first ten.
  bool unsatisfiable = false;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view item = trimOWS(list.substr(start, comma - start));
    // Empty items, as in "0-9,,20-29", are skipped.
    if (!item.empty()) {
      size_t dash = item.find('-');
      // Earlier items may already be in out when this returns, so the caller has to clear it on
      // kWhole.
      if (dash == std::string_view::npos) return rangeOutcome::kWhole;
      std::string_view first = trimOWS(item.substr(0, dash)), last = trimOWS(item.substr(dash + 1));
      int64_t a = 0, b = 0;
      if (first.empty()) {
        if (!parsePos(last, b)) return rangeOutcome::kWhole;
        if (b == 0) {
          unsatisfiable = true;
        } else {
          // A suffix range asks for the last b bytes: of 1000, "-300" gives start 700 and length
          // 300, while "-5000" is cut to the whole file.
          int64_t n = b < size ? b : size;
          out.push_back({size - n, n});
        }
      } else {
        if (!parsePos(first, a)) return rangeOutcome::kWhole;
        if (!last.empty() && (!parsePos(last, b) || b < a)) return rangeOutcome::kWhole;
        if (a >= size) {
          unsatisfiable = true;
        } else {
          // Both ends are inclusive, hence the + 1 below: of 1000 bytes, "0-499" has length 500,
          // "900-" has 100, and "990-2000" ends at 999 with 10.
          int64_t end = last.empty() || b >= size ? size - 1 : b;
          out.push_back({a, end - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return unsatisfiable ? rangeOutcome::kUnsatisfiable : rangeOutcome::kWhole;
  return rangeOutcome::kRanges;
}

// The header names the last byte, not the one after it: start 0 and length 500 of 1000 give "bytes
// 0-499/1000".
std::string contentRange(const byteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" + std::to_string(size);
}

// Short reads are repeated until the buffer is full or the file ends. A failed read only shortens
// the head, so the type is guessed from less and the answer goes on.
std::string firstBytes(fileReader& file) {
  std::string head(kSniffLen, '\0');
  size_t n = 0;
  while (n < head.size()) {
    auto got = file.readAt(int64_t(n), head.data() + n, head.size() - n);
    if (!got || *got == 0) break;
    n += *got;
  }
  head.resize(n);
  return head;
}

void notModified(httpResponse& resp) {
  resp.status = 304;
  // Only the headers that describe a body go; Last-Modified, set earlier by serveFile, stays in
  // the 304.
  std::erase_if(resp.headers, [](const httpHeader& h) {
    return equalFoldASCII(h.name, "Content-Type") || equalFoldASCII(h.name, "Content-Length");
  });
  resp.body.clear();
  resp.file.reset();
  resp.parts.clear();
}

}  // namespace

// Reads the file parts into memory in full, so the result is as large as the answer's body. An
// answer without a file has its bytes in body already.
result<std::string> bodyBytes(const httpResponse& resp) {
  if (!resp.file) return resp.body;
  std::string out;
  for (const bodyPart& p : resp.parts) {
    if (p.offset < 0) {
      out += p.text;
      continue;
    }
    size_t at = out.size();
    out.resize(at + size_t(p.length));
    for (int64_t done = 0; done < p.length;) {
      auto got = resp.file->readAt(p.offset + done, out.data() + at + done, size_t(p.length - done));
      if (!got) return std::unexpected(got.error());
      // The file has become shorter than the range worked out for it; without this check the loop
      // would never end.
      if (*got == 0) return fail("file ended before its range");
      done += int64_t(*got);
    }
  }
  return out;
}

std::string httpDate(wallClock::time_point t) {
  // Rounds down, also before 1970, so the time of day left after taking off the days is never
  // negative.
  auto secs = floor<seconds>(t);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  char buf[40];
  // The names come from the tables above, not from the locale. The epoch gives "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday(days).c_encoding()],
                unsigned(ymd.day()), kMonths[unsigned(ymd.month()) - 1], int(ymd.year()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

// Tries three date forms in turn, each with a fresh cursor, as a failed try leaves its own part of
// the way in. The weekday must be a known name but is not compared with the date.
std::optional<wallClock::time_point> parseHTTPDate(std::string_view s) {
  int wd, d, mon, y, h, m, sec;
  {
    dateScanner c{s};
    if (c.name(kDays, wd) && c.lit(", ") && c.digits(2, d) && c.lit(" ") && c.name(kMonths, mon) && c.lit(" ") &&
        c.digits(4, y) && c.lit(" ") && c.clock(h, m, sec) && c.lit(" GMT") && c.done()) {
      return makeTime(y, mon + 1, d, h, m, sec);
    }
  }
  {
    dateScanner c{s};
    if (c.name(kLongDays, wd) && c.lit(", ") && c.digits(2, d) && c.lit("-") && c.name(kMonths, mon) && c.lit("-") &&
        c.digits(2, y) && c.lit(" ") && c.clock(h, m, sec) && c.lit(" GMT") && c.done()) {
      // Two-digit years turn at 70: 69 reads as 2069, 70 as 1970 and 94 as 1994.
      return makeTime(y < 70 ? 2000 + y : 1900 + y, mon + 1, d, h, m, sec);
    }
  }
  {
    dateScanner c{s};
    // In this form a one-digit day is padded with a second space ("Nov  6"), so that reading is
    // tried before two digits.
    if (c.name(kDays, wd) && c.lit(" ") && c.name(kMonths, mon) && c.lit(" ") &&
        ((c.lit(" ") && c.digits(1, d)) || c.digits(2, d)) && c.lit(" ") && c.clock(h, m, sec) && c.lit(" ") &&
        c.digits(4, y) && c.done()) {
      return makeTime(y, mon + 1, d, h, m, sec);
    }
  }
  return std::nullopt;
}

std::string typeByExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && sep > dot)) return "";
  std::string ext = lowerASCII(name.substr(dot));
  for (const typeEntry& e : kTypes) {
    if (ext == e.ext) return e.type;
  }
  return "";
}

// The signatures come before the text test, since a head such as "%PDF-1.7" is also valid text. An
// empty head passes as text.
std::string sniffType(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("%PDF-")) return "application/pdf";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return "application/zip";
  if (looksLikeText(head)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// The reader moves into resp only in the last step, so the early returns leave no file for the
// body to be read from.
void serveFile(const httpRequest& req, httpResponse& resp, const std::string& name, std::shared_ptr<fileReader> file) {
  bool getOrHead = req.method == "GET" || req.method == "HEAD";
  resp.headOnly = req.method == "HEAD";
  auto modified = file->modified();
  auto size = file->size();
  if (!modified || !size || *size < 0) {
    plainError(resp, 500, "500 Internal Server Error");
    return;
  }
  // A modification time at the epoch says the system does not know it; such a file gets no date to
  // compare.
  std::optional<sys_seconds> mod;
  if (modified->time_since_epoch().count() != 0) {
    mod = floor<seconds>(*modified);
    // Set ahead of the conditions, so that a 304 carries the date too.
    resp.set("Last-Modified", httpDate(*modified));
  }

  cond c = checkIfMatch(req);
  // The date is looked at only when If-Match says nothing; the pair below works the same way.
  if (c == cond::kNone) c = checkDate(req, "If-Unmodified-Since", mod, false);
  if (c == cond::kFalse) {
    plainError(resp, 412, "412 Precondition Failed");
    return;
  }
  c = checkIfNoneMatch(req);
  if (c == cond::kNone && getOrHead) c = checkDate(req, "If-Modified-Since", mod, true);
  if (c == cond::kFalse) {
    // A GET or HEAD is told that its copy is still good; for other methods the failed condition
    // refuses the request.
    if (getOrHead) {
      notModified(resp);
    } else {
      plainError(resp, 412, "412 Precondition Failed");
    }
    return;
  }

  std::string ctype = typeByExtension(name);
  if (ctype.empty()) ctype = sniffType(firstBytes(*file));

  // Ranges are defined for GET alone (and HEAD answers as GET would); an empty file is always sent
  // whole.
  std::vector<byteRange> ranges;
  const std::string* rangeHeader = getOrHead ? req.header("Range") : nullptr;
  // A missing If-Range gives kNone and lets the range through; only a failed one drops it.
  if (rangeHeader && *size > 0 && checkIfRange(req, mod) != cond::kFalse) {
    switch (parseRanges(*rangeHeader, *size, ranges)) {
      case rangeOutcome::kUnsatisfiable:
        resp.set("Content-Range", "bytes */" + std::to_string(*size));
        plainError(resp, 416, "416 Requested Range Not Satisfiable");
        return;
      case rangeOutcome::kWhole:
        // Takes out the ranges found before the malformed item, as an empty list means the whole
        // file from here on.
        ranges.clear();
        break;
      case rangeOutcome::kRanges: {
        // Ranges that add up to more than the file (overlaps, repeats) would multiply the work:
        // send it once.
        // Counted against what is left, since the sum itself may pass the int64 range.
        int64_t total = 0;
        for (const byteRange& r : ranges) {
          // With 1000 bytes, "0-599,400-999" takes 600 first and leaves 400; the second 600 does
          // not fit, so the whole file goes out once.
          if (r.length > *size - total) {
            ranges.clear();
            break;
          }
          total += r.length;
        }
        break;
      }
    }
  }

  resp.body.clear();
  resp.parts.clear();
  // Unsigned: the ranges of a file near the int64 limit in size with the parts' heads may pass it.
  uint64_t length = 0;
  if (ranges.empty()) {
    resp.status = 200;
    resp.set("Content-Type", ctype);
    // An empty file gets no part at all, only a Content-Length of 0.
    if (*size > 0) resp.parts.push_back(bodyPart{"", 0, *size});
    length = uint64_t(*size);
  } else if (ranges.size() == 1) {
    resp.status = 206;
    resp.set("Content-Type", ctype);
    resp.set("Content-Range", contentRange(ranges[0], *size));
    resp.parts.push_back(bodyPart{"", ranges[0].start, ranges[0].length});
    length = uint64_t(ranges[0].length);
  } else {
    // The boundary must not occur in the file's own bytes; 16 random bytes, written as 32 hex
    // digits, make that practically impossible without searching the file.
    auto random = randomBytes(16);
    if (!random) {
      plainError(resp, 500, "500 Internal Server Error");
      return;
    }
    std::string boundary = hexLower(*random);
    resp.status = 206;
    resp.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.size(); i++) {
      // From the second part on, a line break comes first to end the file bytes before it, which
      // need not end in one themselves.
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Type: " + ctype +
                         "\r\nContent-Range: " + contentRange(ranges[i], *size) + "\r\n\r\n";
      // Counted before head is moved away below. The total must cover exactly the bytes of all
      // parts, as it becomes Content-Length.
      length += head.size() + uint64_t(ranges[i].length);
      resp.parts.push_back(bodyPart{std::move(head), -1, 0});
      resp.parts.push_back(bodyPart{"", ranges[i].start, ranges[i].length});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();
    resp.parts.push_back(bodyPart{std::move(tail), -1, 0});
  }
  resp.set("Accept-Ranges", "bytes");
  resp.set("Content-Length", std::to_string(length));
  resp.file = std::move(file);
}

}  // namespace dw
