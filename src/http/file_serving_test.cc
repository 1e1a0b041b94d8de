/*
 * Feeds requests to serveFile over readers held in memory and compares the status, the header text
 * and the body with exact expected values. The conditional and range cases sit in one table whose
 * entries go through check(), which hides the multipart boundary before comparing because the test
 * cannot predict it. A shared modification time, kMod, and its date strings tie the readers' facts
 * to the expected Last-Modified values. A second reader claims the largest possible size, so that
 * range sums near the integer limit can be tested without any data. The date, extension and
 * sniffing helpers are also called directly.
 */
#include "http/file_serving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <vector>

#include "support/files.h"
#include "support/http_response.h"

namespace dw {
namespace {

using namespace std::chrono;

// A file in memory, with facts that can be made to fail.
class memReader : public fileReader {
 public:
  // With failFacts set, size() and modified() return errors while readAt() goes on working, so a
  // failure to read the facts can be tested apart from a failure to read the content.
  memReader(std::string data, wallClock::time_point mod, bool failFacts = false)
      : data_(std::move(data)), mod_(mod), failFacts_(failFacts) {}
  result<int64_t> size() override {
    if (failFacts_) return fail("stat plate.dxf: Permission denied");
    return int64_t(data_.size());
  }
  result<wallClock::time_point> modified() override {
    if (failFacts_) return fail("stat plate.dxf: Permission denied");
    return mod_;
  }
  result<std::filesystem::path> realPath() override { return std::filesystem::path("plate.dxf"); }
  // Reads like a file: short at the end, and 0 bytes at or past it. With 1000 bytes, offset 995
  // and n = 100, k is 5.
  result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // an offset past the end.
    if (offset >= int64_t(data_.size())) return size_t(0);
    size_t k = std::min(n, data_.size() - size_t(offset));
    std::copy_n(data_.data() + offset, k, buf);
    return k;
  }

 private:
  std::string data_;
  wallClock::time_point mod_;
  bool failFacts_;
};

// 2024-05-06T07:08:09.5Z: the half second shows that dates compare at whole seconds.
const wallClock::time_point kMod =
    time_point_cast<wallClock::duration>(sys_days(year(2024) / May / 6) + 7h + 8min + 9s + 500ms);
// kMod cut to its whole second, with kBefore and kAfter one second to either side. If the fraction
// counted, 09.5 would be later than kLM's 09 and the "if-modified-since fresh" case would get 200
// instead of 304.
const std::string kLM = "Mon, 06 May 2024 07:08:09 GMT";
const std::string kBefore = "Mon, 06 May 2024 07:08:08 GMT";
const std::string kAfter = "Mon, 06 May 2024 07:08:10 GMT";

using test::headerText;

// The multipart boundary that the response announces, or "".
std::string boundaryOf(const httpResponse& resp) {
  // The pointer is null when the response has no Content-Type, hence the test of ct before it is
  // used.
  const std::string* ct = resp.header("Content-Type");
  std::string key = "multipart/byteranges; boundary=";
  return ct && ct->starts_with(key) ? ct->substr(key.size()) : "";
}

// s with each boundary made a run of 32 "B".
std::string masked(std::string s, const std::string& boundary) {
  // An empty search text is found at position 0 each time, so without this return the loop below
  // would not end for responses that are not multipart.
  if (boundary.empty()) return s;
  // The search restarts at the front after each replacement, so it ends because the run of B does
  // not itself contain the boundary.
  for (size_t at; (at = s.find(boundary)) != std::string::npos;) s.replace(at, boundary.size(), std::string(32, 'B'));
  return s;
}

// One request and the answer expected for it. wantHeaders has one "Name: value" line per header,
// in alphabetical order; a multipart boundary in it or in wantBody is written as 32 "B".
struct exchange {
  const char* what;
  std::string method;
  std::vector<httpHeader> headers;
  int status;
  std::string wantHeaders;
  std::string wantBody;
};

// Serves one table entry and compares the result. It returns void because gtest's ASSERT macros
// need that; a failed ASSERT leaves this function alone, so the caller's loop goes on with the
// next entry.
void check(const exchange& c, const std::string& name, std::shared_ptr<fileReader> file) {
  httpRequest req;
  req.method = c.method;
  req.headers = c.headers;
  httpResponse resp;
  serveFile(req, resp, name, std::move(file));
  std::string boundary = boundaryOf(resp);
  std::string headers = headerText(resp);
  // Yields the body for HEAD too, which is why HEAD entries expect the same wantBody as GET;
  // headOnly is compared separately below.
  auto body = bodyBytes(resp);
  ASSERT_TRUE(body) << c.what << ": " << body.error().text();
  EXPECT_EQ(resp.status, c.status) << c.what;
  EXPECT_EQ(masked(headers, boundary), c.wantHeaders) << c.what;
  EXPECT_EQ(masked(*body, boundary), c.wantBody) << c.what;
  EXPECT_EQ(resp.headOnly, c.method == "HEAD") << c.what;
  if (!boundary.empty()) {
    // The expected Content-Length of a multipart answer is computed from the masked body, which is
    // right just when the real boundary is also 32 characters long.
    EXPECT_EQ(boundary.size(), 32u) << c.what;
  }
}

// Expected headers of a 200 or 206. length is that of the body sent, not of the file: for
// "0-99/1000" it is 100. An empty range leaves the Content-Range line out, as a whole file needs.
std::string served(int64_t length, const std::string& type, const std::string& range = "") {
  return "Accept-Ranges: bytes\nContent-Length: " + std::to_string(length) +
         (range.empty() ? "" : "\nContent-Range: bytes " + range) + "\nContent-Type: " + type +
         "\nLast-Modified: " + kLM + "\n";
}

// Expected headers of the 412 and 416 answers, whose body is a line of text. extra goes in front,
// so it must end with a newline and sort before Content-Type.
std::string plain(const std::string& extra = "") {
  return extra + "Content-Type: text/plain; charset=utf-8\nLast-Modified: " + kLM +
         "\nX-Content-Type-Options: nosniff\n";
}

TEST(serveFileTest, answersAsAFileServer) {
  const std::string data = test::letters(1000);
  auto part = [&](size_t a, size_t n) { return data.substr(a, n); };
  const std::string dxf = "image/vnd.dxf";
  const std::string whole = served(1000, dxf);
  // A 304 has no body, and the expected headers hold neither a type nor a length.
  const std::string unmodified = "Last-Modified: " + kLM + "\n";
  // The first delimiter has no line break before it, while the later ones start with the CRLF that
  // ends the part above. The two trailing dashes close the list.
  const std::string multiBody = "--" + std::string(32, 'B') +
                                "\r\nContent-Type: image/vnd.dxf\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
                                part(0, 10) + "\r\n--" + std::string(32, 'B') +
                                "\r\nContent-Type: image/vnd.dxf\r\nContent-Range: bytes 20-29/1000\r\n\r\n" +
                                part(20, 10) + "\r\n--" + std::string(32, 'B') + "--\r\n";
  const std::string multiHeaders = "Accept-Ranges: bytes\nContent-Length: " + std::to_string(multiBody.size()) +
                                   "\nContent-Type: multipart/byteranges; boundary=" + std::string(32, 'B') +
                                   "\nLast-Modified: " + kLM + "\n";
  // A malformed Range is ignored (200), but a well-formed one with nothing inside the file gets
  // 416. Ends are clamped: "995-5000" gives 5 bytes. Ranges outside the file drop out, so
  // "2000-,0-0" leaves one range and a plain 206 rather than a multipart one. Ranges adding up to
  // more than the file get it whole: "0-599,500-999" asks for 600 + 500 = 1100 of 1000 bytes.
  // If-None-Match overrides If-Modified-Since, and If-Match overrides If-Unmodified-Since; since
  // files have no entity tags, "*" matches but "v1" does not.
  const exchange cases[] = {
      {"plain", "GET", {}, 200, whole, data},
      {"head", "HEAD", {}, 200, whole, data},
      {"post", "POST", {}, 200, whole, data},
      {"single range", "GET", {{"Range", "bytes=0-99"}}, 206, served(100, dxf, "0-99/1000"), part(0, 100)},
      {"range in HEAD", "HEAD", {{"Range", "bytes=10-19"}}, 206, served(10, dxf, "10-19/1000"), part(10, 10)},
      {"suffix range", "GET", {{"range", "bytes=-100"}}, 206, served(100, dxf, "900-999/1000"), part(900, 100)},
      {"suffix longer than file", "GET", {{"Range", "bytes=-5000"}}, 206, served(1000, dxf, "0-999/1000"), data},
      {"open range", "GET", {{"Range", "bytes=990-"}}, 206, served(10, dxf, "990-999/1000"), part(990, 10)},
      {"end beyond file", "GET", {{"Range", "bytes=995-5000"}}, 206, served(5, dxf, "995-999/1000"), part(995, 5)},
      {"spaces", "GET", {{"Range", "bytes= 5 - 6 "}}, 206, served(2, dxf, "5-6/1000"), part(5, 2)},
      {"multi range", "GET", {{"Range", "bytes=0-9, 20-29"}}, 206, multiHeaders, multiBody},
      {"unsatisfiable",
       "GET",
       {{"Range", "bytes=1000-1100"}},
       416,
       plain("Content-Range: bytes */1000\n"),
       "416 Requested Range Not Satisfiable\n"},
      {"zero suffix",
       "GET",
       {{"Range", "bytes=-0"}},
       416,
       plain("Content-Range: bytes */1000\n"),
       "416 Requested Range Not Satisfiable\n"},
      {"one satisfiable of two", "GET", {{"Range", "bytes=2000-,0-0"}}, 206, served(1, dxf, "0-0/1000"), part(0, 1)},
      {"malformed", "GET", {{"Range", "bytes=abc"}}, 200, whole, data},
      {"malformed bounds", "GET", {{"Range", "bytes=x-y"}}, 200, whole, data},
      {"reversed", "GET", {{"Range", "bytes=5-1"}}, 200, whole, data},
      {"other unit", "GET", {{"Range", "items=0-5"}}, 200, whole, data},
      {"no unit", "GET", {{"Range", "0-5"}}, 200, whole, data},
      {"negative", "GET", {{"Range", "bytes=--5"}}, 200, whole, data},
      {"empty list", "GET", {{"Range", "bytes=,"}}, 200, whole, data},
      {"overlap exceeds size", "GET", {{"Range", "bytes=0-599,500-999"}}, 200, whole, data},
      {"whole file and one byte more", "GET", {{"Range", "bytes=0-999,0-0"}}, 200, whole, data},
      {"open range beyond file",
       "GET",
       {{"Range", "bytes=5000-"}},
       416,
       plain("Content-Range: bytes */1000\n"),
       "416 Requested Range Not Satisfiable\n"},
      {"range on POST", "POST", {{"Range", "bytes=0-9"}}, 200, whole, data},
      {"if-modified-since fresh", "GET", {{"If-Modified-Since", kLM}}, 304, unmodified, ""},
      {"if-modified-since later", "HEAD", {{"If-Modified-Since", kAfter}}, 304, unmodified, ""},
      {"if-modified-since stale", "GET", {{"If-Modified-Since", kBefore}}, 200, whole, data},
      {"if-modified-since rfc850",
       "GET",
       {{"If-Modified-Since", "Monday, 06-May-24 07:08:09 GMT"}},
       304,
       unmodified,
       ""},
      {"if-modified-since asctime", "GET", {{"If-Modified-Since", "Mon May  6 07:08:09 2024"}}, 304, unmodified, ""},
      {"if-modified-since garbage", "GET", {{"If-Modified-Since", "yesterday"}}, 200, whole, data},
      {"if-modified-since on POST", "POST", {{"If-Modified-Since", kLM}}, 200, whole, data},
      {"if-unmodified-since failed",
       "GET",
       {{"If-Unmodified-Since", kBefore}},
       412,
       plain(),
       "412 Precondition Failed\n"},
      {"if-unmodified-since held", "GET", {{"If-Unmodified-Since", kLM}}, 200, whole, data},
      {"if-range match",
       "GET",
       {{"Range", "bytes=0-99"}, {"If-Range", kLM}},
       206,
       served(100, dxf, "0-99/1000"),
       part(0, 100)},
      {"if-range mismatch", "GET", {{"Range", "bytes=0-99"}, {"If-Range", kBefore}}, 200, whole, data},
      {"if-range entity tag", "GET", {{"Range", "bytes=0-99"}, {"If-Range", "\"v1\""}}, 200, whole, data},
      {"if-none-match any", "GET", {{"If-None-Match", "*"}}, 304, unmodified, ""},
      {"if-none-match any on POST", "POST", {{"If-None-Match", "*"}}, 412, plain(), "412 Precondition Failed\n"},
      {"if-none-match tag beats date",
       "GET",
       {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kLM}},
       200,
       whole,
       data},
      {"if-match tag", "GET", {{"If-Match", "\"v1\""}}, 412, plain(), "412 Precondition Failed\n"},
      {"if-match any", "GET", {{"If-Match", "\"v1\", *"}, {"If-Unmodified-Since", kBefore}}, 200, whole, data},
  };
  // The upper-case extension makes these cases also depend on the lookup ignoring case. Each entry
  // gets a reader of its own, as check() takes it over.
  for (const exchange& c : cases) check(c, "plate.DXF", std::make_shared<memReader>(data, kMod));
}

TEST(serveFileTest, choosesTheTypeByExtensionThenByContent) {
  // The zeros after the signature would make the data binary, so image/png shows that the
  // signature is recognised first.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0');
  struct tc {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
      {"notes", "plain words\r\n\tand\x1b[1m more\f", "text/plain; charset=utf-8"},
      {"notes", "caf\xC3\xA9", "text/plain; charset=utf-8"},
      {"notes", "latin \xE9", "application/octet-stream"},
      {"notes", std::string("nul\0", 4), "application/octet-stream"},
      {"notes", "", "text/plain; charset=utf-8"},
      {"picture", png, "image/png"},
      {"picture.bin", png, "image/png"},
      {"report", "%PDF-1.7\n", "application/pdf"},
      {"plate.dwg", "AC1032", "image/vnd.dwg"},
      {"shot.PNG", "not really", "image/png"},
      {"manifest.json", "{}", "application/json"},
      {"part.STEP", "ISO-10303-21;", "application/step"},
  };
  // The name decides where its extension is known: "shot.PNG" is image/png although it holds text.
  // "picture.bin" has an unknown extension and falls back to its bytes. A lone \xE9 is not valid
  // UTF-8 and a NUL is not text, so both give application/octet-stream.
  for (const tc& c : cases) {
    httpRequest req;
    req.method = "GET";
    httpResponse resp;
    serveFile(req, resp, c.name, std::make_shared<memReader>(c.data, kMod));
    // Guards the dereference below; a failure here ends the whole test, not just this entry.
    ASSERT_NE(resp.header("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*resp.header("Content-Type"), c.want) << c.name << " " << c.data;
  }
}

TEST(serveFileTest, sniffingToleratesACharacterCutAtTheWindow) {
  // 511 bytes and a two-byte character make 513, so the 512-byte window ends after the character's
  // first byte. That cut is forgiven because the window is full. The 101-byte head below is
  // shorter than the window, so its broken last character belongs to the data and it is not text.
  std::string text = std::string(511, 'x') + "\xC3\xA9";
  EXPECT_EQ(sniffType(text.substr(0, 512)), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffType(std::string(100, 'x') + "\xC3"), "application/octet-stream");
}

TEST(serveFileTest, sendsAnEmptyFileWholeWhateverTheRange) {
  httpRequest req;
  req.method = "GET";
  // No byte of an empty file can satisfy this range, yet the expected answer is 200 with length 0,
  // not 416.
  req.headers = {{"Range", "bytes=0-10"}};
  httpResponse resp;
  serveFile(req, resp, "empty.txt", std::make_shared<memReader>("", kMod));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(headerText(resp), served(0, "text/plain; charset=utf-8"));
  EXPECT_EQ(bodyBytes(resp).value(), "");
}

// A file of the largest size a file system reports (a sparse one), all zeros.
class hugeReader : public fileReader {
 public:
  result<int64_t> size() override { return std::numeric_limits<int64_t>::max(); }
  result<wallClock::time_point> modified() override { return kMod; }
  result<std::filesystem::path> realPath() override { return std::filesystem::path("sparse.bin"); }
  // Fills the buffer at any offset and reports no end. The tests using it compare lengths and do
  // not call bodyBytes, which would have to build the huge body in memory.
  result<size_t> readAt(int64_t, char* buf, size_t n) override {
    std::fill_n(buf, n, '\0');
    return n;
  }
};

TEST(serveFileTest, rangesOfAFileNearTheInt64LimitCountWithoutOverflow) {
  auto serve = [](const std::string& range) {
    httpRequest req;
    req.method = "GET";
    req.headers = {{"Range", range}};
    httpResponse resp;
    serveFile(req, resp, "sparse.bin", std::make_shared<hugeReader>());
    return resp;
  };
  // Three whole-file ranges add up past the limit: more than the file, so it is sent once.
  httpResponse whole = serve("bytes=0-,0-,0-");
  // Three ranges matter here: with a size of 2^63 - 1, two still fit in an unsigned 64-bit sum,
  // but the third wraps it to 2^63 - 3, which is less than the file and would pass for a valid
  // request.
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(*whole.header("Content-Length"), std::to_string(std::numeric_limits<int64_t>::max()));

  // Ranges that fit the file, whose parts' heads take the body past the limit.
  httpResponse parts = serve("bytes=0-99,200-,-50");
  // The ranges hold 100, size - 200 and 50 bytes, so size - 50 in all: within the file, and
  // therefore multipart. The part heads add more than the 50 bytes left, which takes the total
  // past the signed limit.
  ASSERT_EQ(parts.status, 206);
  uint64_t want = 0;
  // A part with a negative offset carries its own text; the others stand for length bytes of the
  // file. The sum is unsigned since it exceeds int64_t.
  for (const bodyPart& p : parts.parts) want += p.offset < 0 ? p.text.size() : uint64_t(p.length);
  // Confirms that the case really crosses the limit, without which the next comparison would prove
  // little.
  EXPECT_GT(want, uint64_t(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(*parts.header("Content-Length"), std::to_string(want));
}

TEST(serveFileTest, answers500WhenTheFactsCannotBeRead) {
  httpRequest req;
  req.method = "GET";
  httpResponse resp;
  serveFile(req, resp, "plate.dxf", std::make_shared<memReader>("x", kMod, true));
  EXPECT_EQ(resp.status, 500);
  // Without the facts there is no Last-Modified to send, so plain() does not fit here.
  EXPECT_EQ(headerText(resp), "Content-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n");
  EXPECT_EQ(bodyBytes(resp).value(), "500 Internal Server Error\n");
}

TEST(httpDateTest, writesAndReadsTheThreeForms) {
  EXPECT_EQ(httpDate(kMod), kLM);
  EXPECT_EQ(httpDate(wallClock::time_point()), "Thu, 01 Jan 1970 00:00:00 GMT");
  // One instant for the three spellings. The RFC 850 form has a two-digit year, which has to be
  // read as 1994.
  const auto want = time_point_cast<wallClock::duration>(sys_days(year(1994) / November / 6) + 8h + 49min + 37s);
  for (const char* s :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    auto t = parseHTTPDate(s);
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(*t, want) << s;
  }
  // Near misses that must be refused: no zone, a zone other than GMT, a day the month lacks, hour
  // 24, a lower-case day name, a one-digit day and trailing text.
  for (const char* s :
       {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "sun, 06 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT x"}) {
    EXPECT_FALSE(parseHTTPDate(s)) << s;
  }
}

TEST(httpDateTest, datesBeyondTheClockReadAsItsEnds) {
  auto late = parseHTTPDate("Tue, 14 Nov 4046 22:13:20 GMT");
  auto early = parseHTTPDate("Mon, 01 Jan 0001 00:00:00 GMT");
  ASSERT_TRUE(late && early);
  // Both ends are rounded inward to whole seconds, down at the maximum and up at the minimum;
  // rounding the other way would leave the clock's range.
  EXPECT_EQ(*late, time_point_cast<wallClock::duration>(floor<seconds>(wallClock::time_point::max())));
  EXPECT_EQ(*early, time_point_cast<wallClock::duration>(ceil<seconds>(wallClock::time_point::min())));
  EXPECT_EQ(httpDate(*late), "Fri, 11 Apr 2262 23:47:16 GMT");
  // The round trip holds because the clamped value has no fraction, which the date text could not
  // carry.
  EXPECT_EQ(parseHTTPDate(httpDate(*early)), early);
  // Clamping keeps the order that conditional headers rely on: a date too late for the clock still
  // compares after a file's modification time, and one too early before it.
  EXPECT_GT(*late, kMod);
  EXPECT_LT(*early, kMod);
}

TEST(typeByExtensionTest, comparesInLowerCase) {
  struct tc {
    const char* name;
    const char* want;
  } cases[] = {
      {"a.dxf", "image/vnd.dxf"},
      {"A.DXF", "image/vnd.dxf"},
      {"a.svg", "image/svg+xml"},
      {"a.pdf", "application/pdf"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.jpeg", "image/jpeg"},
      {"a.stp", "application/step"},
      {"a.tar.zip", "application/zip"},
      {"a.unknown", ""},
      {"noext", ""},
      {"dir.d/noext", ""},
  };
  // An empty result means the table has no entry. Just the last extension counts, so "a.tar.zip"
  // is a zip, and the dot in "dir.d/noext" belongs to the directory.
  for (const tc& c : cases) EXPECT_EQ(typeByExtension(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace dw
