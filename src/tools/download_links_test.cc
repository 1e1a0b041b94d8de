/*
 * Exercises the download links from both ends: download is handed requests built by hand, with no
 * server running, and fileLink is called as the tool would call it. The fixture supplies a job
 * folder holding one file, a store, a fence and an event log; tests then compare status, headers,
 * body, log lines and the number of links left. Tests of expiry and capacity build a store of
 * their own, with a counter for a clock or a small cap. Counting the downloads left spends the
 * link, so leftOf comes after the other checks on that link.
 */
#include "tools/download_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "base/text.h"
#include "http/file_serving.h"
#include "platform/crypto.h"
#include "platform/file_reader.h"
#include "support/events.h"
#include "support/files.h"
#include "support/http_response.h"
#include "support/jobs_fixture.h"
#include "support/results.h"

namespace dw {
namespace {

using namespace std::chrono_literals;

using test::headerText;
using test::letters;
using test::writeFile;

// Downloads still allowed, counted by using them all up.
int leftOf(linkStore& links, const std::string& token) {
  // The take that ends the loop finds the link used up or expired and erases it, so the store is
  // one link smaller afterwards; an unknown token simply gives 0.
  int n = 0;
  while (links.take(token)) n++;
  return n;
}

// The path goes to download exactly as given, so a test can pass one without the route's prefix or
// with extra parts after the token.
httpResponse get(linkStore& links, const rootFence& fence, eventLog& log, const std::string& path,
                 const std::string& method = "GET", std::vector<httpHeader> headers = {}) {
  httpRequest req;
  req.method = method;
  req.path = path;
  req.remote = "127.0.0.1:50123";
  req.headers = std::move(headers);
  httpResponse resp;
  download(links, fence, log, req, resp);
  return resp;
}

// No Content-Disposition here: download sets that header only once the file is open, so a dead
// token and a missing file give the same answer.
const std::string kNotFound = "Content-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n";

// Not a gtest class itself; each suite below joins it with ::testing::Test. The members are
// initialized in the order written, so folder must stay ahead of plate, which is built from it.
struct linksTest : test::jobsFixture {
  std::filesystem::path folder = jobFolder("j1");
  std::filesystem::path plate = folder / "plate.dxf";
  std::string data = letters(1000);
  int tokens = 0;

  linksTest() { writeFile(plate, data); }
  // Adds straight to the store, bypassing the checks of fileLink. The counter makes each token of
  // a test different, and 48 hex digits is the length that fileLink gets from 24 random bytes.
  std::string fresh(linkStore& store, const std::filesystem::path& p) {
    std::string token = sha256Hex(std::to_string(++tokens)).substr(0, 48);
    store.add(token, p);
    return token;
  }
};

// One request and the complete answer expected; wantHeaders holds the whole header text, so an
// extra header fails the row just as a missing one does.
struct exchange {
  const char* what;
  std::string method;
  std::vector<httpHeader> headers;
  int status;
  std::string wantHeaders;
  std::string wantBody;
};

class downloadTest : public ::testing::Test, public linksTest {};

// A link serves its file through file serving, whose rules for ranges and dates have their own tests; what a link
// adds is the attachment name on every answer, the file's or an error, and one download counted for each.
TEST_F(downloadTest, servesEachExchangeAndCountsIt) {
  // Taken from the file on disk, since the fixture writes it anew and its time differs from run to
  // run.
  auto mod = fileReader::open(plate).value()->modified().value();
  const std::string lm = httpDate(mod);
  const std::string disposition = "Content-Disposition: attachment; filename=\"plate.dxf\"\n";
  // The header text of an answer that carries file bytes: n is the length of the body sent, not of
  // the file, so the range 100-199/1000 goes with n = 100. An empty range leaves Content-Range
  // out.
  auto served = [&](int64_t n, const std::string& range) {
    return "Accept-Ranges: bytes\n" + disposition + "Content-Length: " + std::to_string(n) +
           (range.empty() ? "" : "\nContent-Range: bytes " + range) +
           "\nContent-Type: image/vnd.dxf\nLast-Modified: " + lm + "\n";
  };
  const std::string whole = served(1000, "");
  // Both ends of a byte range count, so 100-199 is 100 bytes, while 5000 lies past the end of the
  // 1000-byte file. The 416 and 304 rows still expect the attachment name because download sets it
  // before serveFile looks at the request headers.
  const exchange cases[] = {
      {"plain", "GET", {}, 200, whole, data},
      {"head", "HEAD", {}, 200, whole, data},
      {"single range", "GET", {{"Range", "bytes=100-199"}}, 206, served(100, "100-199/1000"), data.substr(100, 100)},
      {"unsatisfiable",
       "GET",
       {{"Range", "bytes=5000-"}},
       416,
       disposition + "Content-Range: bytes */1000\n" + "Content-Type: text/plain; charset=utf-8\nLast-Modified: " + lm +
           "\nX-Content-Type-Options: nosniff\n",
       "416 Requested Range Not Satisfiable\n"},
      {"if-modified-since fresh",
       "GET",
       {{"If-Modified-Since", lm}},
       304,
       disposition + "Last-Modified: " + lm + "\n",
       ""},
  };
  for (const exchange& c : cases) {
    // A new link for each row, so that the count at the end of the row reflects this one request.
    std::string token = fresh(links, plate);
    httpResponse resp = get(links, fence, log, "/dl/" + token, c.method, c.headers);
    EXPECT_EQ(resp.status, c.status) << c.what;
    EXPECT_EQ(headerText(resp), c.wantHeaders) << c.what;
    auto body = bodyBytes(resp);
    ASSERT_TRUE(body) << c.what;
    EXPECT_EQ(*body, c.wantBody) << c.what;
    EXPECT_EQ(resp.headOnly, c.method == "HEAD") << c.what;
    // 5 - 1 = 4 even for HEAD, 304 and 416: take lowers the count before the method or headers are
    // considered.
    EXPECT_EQ(leftOf(links, token), 4) << c.what;
  }
}

TEST_F(downloadTest, answers404ForEveryDeadOrUnknownToken) {
  std::string token = fresh(links, plate);
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
  // The last path lacks the prefix and never reaches the store; the others are looked up as whole,
  // case-sensitive tokens and match nothing. None of them may cost the real link a download, which
  // the five successes below confirm.
  for (const std::string& path :
       std::vector<std::string>{"/dl/", "/dl/" + token + "/", "/dl/" + token + "/plate.dxf", "/dl/" + upper,
                                "/dl/" + token.substr(1), "/dl/zz", "/" + token}) {
    httpResponse resp = get(links, fence, log, path);
    EXPECT_EQ(resp.status, 404) << path;
    EXPECT_EQ(headerText(resp), kNotFound) << path;
    EXPECT_EQ(resp.body, "404 page not found\n") << path;
  }
  for (int i = 0; i < 5; i++) EXPECT_EQ(get(links, fence, log, "/dl/" + token).status, 200) << i;
  // The fifth download leaves the link in the table with nothing left; it is the sixth request
  // that finds it dead and erases it.
  EXPECT_EQ(links.size(), 1u);
  httpResponse sixth = get(links, fence, log, "/dl/" + token);
  EXPECT_EQ(sixth.status, 404);
  EXPECT_EQ(sixth.body, "404 page not found\n");
  EXPECT_EQ(links.size(), 0u);
}

TEST_F(downloadTest, aFileGoneAfterTheLinkCostsADownload) {
  std::string token = fresh(links, plate);
  // Removed after the link is made, so take succeeds and lowers the count before the open fails.
  std::filesystem::remove(plate);
  httpResponse resp = get(links, fence, log, "/dl/" + token);
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(headerText(resp), kNotFound);
  EXPECT_EQ(resp.body, "404 page not found\n");
  // A link keeps a path, not the contents, so a new file under the same path is served through the
  // old link.
  writeFile(plate, "replaced");
  resp = get(links, fence, log, "/dl/" + token);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(bodyBytes(resp).value(), "replaced");
  // 5, less one for the failed request and one for the successful one.
  EXPECT_EQ(leftOf(links, token), 3);
}

TEST_F(downloadTest, servesFiveOfTwentyConcurrentRequests) {
  std::string token = fresh(links, plate);
  // Raised from several threads at once, hence atomic. A 200 with a wrong body raises neither
  // counter, so it would show up as fewer than five.
  std::atomic<int> ok{0}, missing{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; i++) {
    threads.emplace_back([&] {
      httpResponse resp = get(links, fence, log, "/dl/" + token);
      if (resp.status == 200 && bodyBytes(resp).value_or("") == data) ok++;
      if (resp.status == 404) missing++;
    });
  }
  for (std::thread& t : threads) t.join();
  // The check and the decrement happen under one lock in take, so no two requests can both use the
  // last download.
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(missing.load(), 15);
  EXPECT_EQ(links.size(), 0u);
}

TEST_F(downloadTest, expiresOnTheMonotonicClock) {
  // Stands in for the clock, counted in steadyClock's own ticks, so the test steps over the expiry
  // without waiting.
  std::atomic<int64_t> ticks{1000};
  linkStore store([&] { return steadyClock::time_point(steadyClock::duration(ticks.load())); });
  std::string token = fresh(store, plate);
  // Now equals expires exactly, and a link is dead only when now is later, so this request still
  // succeeds; one tick more and it does not.
  ticks += std::chrono::duration_cast<steadyClock::duration>(kLinkLife).count();
  EXPECT_EQ(get(store, fence, log, "/dl/" + token).status, 200);
  ticks += 1;
  EXPECT_EQ(get(store, fence, log, "/dl/" + token).status, 404);
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(downloadTest, reapOnceRemovesExpiredAndUsedUpLinks) {
  std::atomic<int64_t> ticks{0};
  linkStore store([&] { return steadyClock::time_point(steadyClock::duration(ticks.load())); });
  // Made at 0, so it expires at 30 minutes; the two made at 20 minutes expire at 50.
  std::string old = fresh(store, plate);
  ticks += std::chrono::duration_cast<steadyClock::duration>(20min).count();
  std::string live = fresh(store, plate), used = fresh(store, plate);
  // Brings left to 0 without removing the link, as only a sixth take would; that leaves it for the
  // sweep to remove.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(store.take(used));
  store.reapOnce();
  EXPECT_EQ(store.size(), 2u);  // old is live yet: exactly at 20 min of 30
  // Now 30 minutes and one tick: just past the end of old, with 20 minutes still to go for live.
  ticks += std::chrono::duration_cast<steadyClock::duration>(10min).count() + 1;
  store.reapOnce();
  EXPECT_EQ(store.size(), 1u);
  EXPECT_FALSE(store.take(old));
  // The size alone does not tell which link stayed; this shows it is live, with its count
  // untouched by the sweeps.
  EXPECT_EQ(leftOf(store, live), 5);
}

TEST_F(downloadTest, logsThePathAndNeverTheToken) {
  std::string token = fresh(links, plate);
  ASSERT_EQ(get(links, fence, log, "/dl/" + token).status, 200);
  ASSERT_EQ(get(links, fence, log, "/dl/nosuchtoken").status, 404);
  std::string lines = test::eventLogText(logDir);
  // One line for two requests: an unknown token returns before anything is logged.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  auto line = parseJSON(lines.substr(0, lines.size() - 1));
  ASSERT_TRUE(line) << lines;
  EXPECT_EQ((*line)["event"], "download");
  EXPECT_EQ((*line)["file"], utf8Of(plate));
  EXPECT_EQ((*line)["remote"], "127.0.0.1:50123");
  EXPECT_TRUE(line->contains("ts"));
  // Exactly event, file, remote and ts, so a field added to the event fails here.
  EXPECT_EQ(line->size(), 4u);
  EXPECT_EQ(lines.find(token), std::string::npos);
}

class fileLinkTest : public ::testing::Test, public linksTest {};

TEST_F(fileLinkTest, reportsTheLinkWithItsURLAndHash) {
  const std::string part = letters(3000);
  writeFile(folder / "sub" / "part.dxf", part);
  // Trailing slashes of the base are all dropped before the route is added, so one slash and three
  // give the same URL; an empty base leaves a URL that starts at the route.
  struct tc {
    const char* base;
    const char* want;
  } cases[] = {
      {"http://x/", "http://x/dl/"},
      {"http://x///", "http://x/dl/"},
      {"", "/dl/"},
      {"https://gw.example/deskward", "https://gw.example/deskward/dl/"},
  };
  for (const tc& c : cases) {
    // toolDeps holds a reference to the config, so the changed copy must live as long as d does.
    config cfg2 = cfg;
    cfg2.PublicBase = c.base;
    toolDeps d{cfg2, fence, pool, version, links, log, wallClock::now()};
    // fileLink reads the wall clock itself, so its expiry is compared with times taken just before
    // and just after the call, and may match either.
    std::string early = rfc3339(wallClock::now() + kLinkLife);
    auto r = fileLink(d, "j1", "sub/part.dxf");
    std::string late = rfc3339(wallClock::now() + kLinkLife);
    ASSERT_TRUE(r) << r.error().text();
    std::string text = test::textOf(*r);
    auto report = parseJSON(text);
    ASSERT_TRUE(report) << text;
    std::string url = (*report)["url"];
    ASSERT_TRUE(url.starts_with(c.want)) << url;
    std::string token = url.substr(strlen(c.want));
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    std::string expires = (*report)["expires_at"];
    EXPECT_TRUE(expires == early || expires == late) << expires;
    // Compares the raw text, not the parsed value, which also pins the order of the keys, the
    // indentation and the escaping of < and > in the hint.
    EXPECT_EQ(text,
              "{\n"
              "  \"downloads_left\": 5,\n"
              "  \"expires_at\": \"" +
                  expires +
                  "\",\n"
                  "  \"file\": \"sub/part.dxf\",\n"
                  "  \"hint\": \"curl -fsS -o \\u003cname\\u003e \\u003curl\\u003e, then check the "
                  "SHA-256\",\n"
                  "  \"sha256\": \"" +
                  sha256Hex(part) +
                  "\",\n"
                  "  \"size\": 3000,\n"
                  "  \"url\": \"" +
                  url +
                  "\"\n"
                  "}");
    // The file is offered under its own name, without the folder.
    httpResponse resp = get(links, fence, log, "/dl/" + token);
    EXPECT_EQ(resp.status, 200);
    ASSERT_NE(resp.header("Content-Disposition"), nullptr);
    EXPECT_EQ(*resp.header("Content-Disposition"), "attachment; filename=\"part.dxf\"");
    EXPECT_EQ(bodyBytes(resp).value(), part);
    EXPECT_EQ(leftOf(links, token), 4);
  }
}

TEST_F(fileLinkTest, refusesWhatIsNoFileOfTheJob) {
  // The folder has to exist, so that the "sub" row is refused for not being a regular file and not
  // for being absent.
  std::filesystem::create_directories(folder / "sub");
  // wantParam is the complaint about an argument, empty when the error is of another kind; an
  // empty wantText means the text is not compared.
  struct tc {
    const char* job;
    const char* file;
    const char* wantParam;
    const char* wantText;
  } cases[] = {
      {"j1", "nope.dxf", "", "no file \"nope.dxf\" in job \"j1\""},
      {"j1", "sub", "", "no file \"sub\" in job \"j1\""},
      {"j1", "../j1/plate.dxf", "path must stay inside the job folder", ""},
      {"j1", "", "path is required", ""},
      {"j2", "plate.dxf", "", "job \"j2\" is not open; call job_open first"},
      {"../j1", "plate.dxf", "job must be 1-64 letters, digits, '.', '_' or '-', starting with a letter or digit", ""},
  };
  for (const tc& c : cases) {
    auto r = fileLink(deps, c.job, c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(test::paramOf(r), c.wantParam) << c.file;
    if (*c.wantText) {
      EXPECT_EQ(r.error().text(), c.wantText) << c.file;
    }
  }
  // Each refusal comes before the store is touched, so no link is left behind.
  EXPECT_EQ(links.size(), 0u);
}

// Past its cap the store pushes out its oldest link, reported by file and never by token; one that is used up
// goes without a word, and a token made again takes no room of its own.
TEST_F(fileLinkTest, keepsAtMostItsCapOfLinksAndLogsTheOldestGoing) {
  // The empty clock falls back to the real steady clock; nothing here depends on expiry.
  linkStore store({}, 3);
  toolDeps d{cfg, fence, pool, version, store, log, wallClock::now()};
  // Returns the URL from "/dl/" on, whatever the public base is, so it can be passed to get as a
  // path; substr(4) of it is the bare token.
  auto make = [&](const std::string& name) {
    writeFile(folder / name, name);
    auto r = fileLink(d, "j1", name);
    EXPECT_TRUE(r) << name << ": " << r.error().text();
    std::string url = r ? parseJSON(test::textOf(*r)).value()["url"].get<std::string>() : "";
    return url.substr(url.find("/dl/") == std::string::npos ? 0 : url.find("/dl/"));
  };
  // Rereads the whole log, so the result grows over the test and an unchanged list means no new
  // eviction. The time stamp is dropped because it cannot be known beforehand.
  auto evictions = [&] {
    std::vector<json> got;
    std::string lines = test::eventLogText(logDir);
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
      json line = parseJSON(lines.substr(at, end - at)).value_or(json());
      if (line.value("event", "") == "link_evicted") {
        line.erase("ts");
        got.push_back(line);
      }
    }
    return got;
  };
  // Initialized left to right, which makes a the oldest link and fills the store.
  std::string a = make("a.dxf"), b = make("b.dxf"), c = make("c.dxf");
  EXPECT_TRUE(evictions().empty());
  std::string e = make("e.dxf");
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(get(store, fence, log, a).status, 404);
  // Costs b, c and e one download each, leaving 4; the loop that uses up b relies on that.
  for (const std::string& live : {b, c, e}) {
    httpResponse resp = get(store, fence, log, live);
    EXPECT_EQ(resp.status, 200) << live;
  }
  std::vector<json> want = {json{{"event", "link_evicted"}, {"file", utf8Of(folder / "a.dxf")}, {"cap", 3}}};
  EXPECT_EQ(evictions(), want);

  // b is the oldest now; used up, it makes room without an event.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(store.take(b.substr(4)));
  // The store is full again and b is its oldest link; being dead, b is erased but not handed back
  // as evicted, so the list of events stays as it was.
  std::string f = make("f.dxf");
  EXPECT_EQ(evictions(), want);
  EXPECT_EQ(store.size(), 3u);
  for (const std::string& live : {c, e, f}) EXPECT_EQ(get(store, fence, log, live).status, 200) << live;

  // A token added again replaces its link in place, and the others stay.
  EXPECT_FALSE(store.add(c.substr(4), folder / "c.dxf").evicted);
  // The old link of the token is erased before the cap is checked: the store drops to 2, so
  // nothing is pushed out, and the new link makes it 3 again.
  EXPECT_FALSE(store.add(c.substr(4), folder / "c.dxf").evicted);
  EXPECT_EQ(store.size(), 3u);
  for (const std::string& live : {c, e, f}) EXPECT_EQ(get(store, fence, log, live).status, 200) << live;

  std::string lines = test::eventLogText(logDir);
  // Covers the download events as well as the eviction, for links that were served, pushed out,
  // used up and replaced.
  for (const std::string& url : {a, b, c, e, f}) EXPECT_EQ(lines.find(url.substr(4)), std::string::npos) << url;
}

}  // namespace
}  // namespace dw
