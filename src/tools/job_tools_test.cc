/*
 * Drives the six job operations through one set of toolDeps against a real folder tree and checks
 * three things after a call: the returned text, the files on disk and the number of sessions in
 * the pool. Expected texts are mostly written out byte for byte, so key order, indentation and
 * escaping are part of what is tested. Values that depend on the clock or the file system are
 * first read back from the result or the folder and then spliced into the expected text. Refusals
 * are told apart by kind, with paramOf for bad arguments and the plain error text for the rest.
 */
#include "tools/job_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "platform/paths.h"
#include "platform/system_facts.h"
#include "support/cad_fixture.h"
#include "support/files.h"
#include "support/jobs_fixture.h"
#include "support/results.h"
#include "tools/inventory.h"
#include "tools/job_dirs.h"
#include "tools/job_record.h"

namespace dw {
namespace {

namespace fs = std::filesystem;
using test::paramOf;
using test::readFile;
using test::textOf;
using test::writeFile;

// Every file and folder under p, relative, sorted: what a refused call must leave as it was.
std::set<std::string> treeOf(const fs::path& p) {
  std::set<std::string> out;
  // Errors go to ec instead of being thrown, so a folder that does not exist gives an empty set. A
  // check that _tmp is empty therefore also passes when _tmp was never made.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = utf8Of(fs::relative(it->path(), p));
    // Windows gives backslashes here; with forward slashes the same expected names hold on every
    // platform.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // The trailing slash keeps a folder apart from a file of the same name: a file b.dxf in sub
    // gives "sub/" and "sub/b.dxf".
    out.insert(rel + (it->is_directory() ? "/" : ""));
  }
  return out;
}

// A known modification time, so that a whole manifest can be written out in the test.
std::string setTime(const fs::path& p, int64_t unixSeconds) {
  auto when = wallClock::time_point(std::chrono::seconds(unixSeconds));
  // The file clock may count from another epoch than the system clock, so the time goes through
  // from_sys before it is set.
  fs::last_write_time(p,
                      std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(when)));
  // The text is made from the time asked for, not read back from the file, so a comparison with a
  // listing also checks how the listing formats times.
  return rfc3339(when);
}

// The value of "key" in an indented JSON text, read as the text stands.
std::string member(const std::string& text, const std::string& key) {
  auto v = parseJSON(text);
  if (!v || !v->is_object() || !v->contains(key) || !(*v)[key].is_string()) return "<none>";
  return (*v)[key].get<std::string>();
}

// gtest builds a new object of this class for each test, so the members that come from jobsFixture
// start fresh and no test sees the sessions of another.
class jobToolsTest : public ::testing::Test, public test::jobsFixture {
 protected:
  void SetUp() override { DW_NEED_STANDIN(); }
  fs::path folder(const std::string& job) { return workRoot / job; }
  // Gives the raw bytes, so a comparison notices a change in layout or key order as well as in
  // values.
  std::string jobFile(const std::string& job) { return readFile(folder(job) / "job.json"); }
};

TEST_F(jobToolsTest, openCreatesTheFolderRecordAndSession) {
  std::string before = rfc3339(wallClock::now());
  auto got = jobOpen(deps, "plate-1", "");
  ASSERT_TRUE(got) << got.error().text();
  std::string created = member(jobFile("plate-1"), "created");
  // Both times are compared as text. Equality is allowed because the two clock readings can format
  // to the same string.
  EXPECT_GE(created, before);
  // A new record has no publish time and a file count of 0, and neither appears as a key. The keys
  // stand in the record's own order, while the report below is in alphabetical order.
  EXPECT_EQ(jobFile("plate-1"),
            "{\n"
            "  \"job\": \"plate-1\",\n"
            "  \"title\": \"\",\n"
            "  \"status\": \"open\",\n"
            "  \"created\": \"" +
                created +
                "\"\n"
                "}");
  // The record is the folder's only file, so it is entry 0. Its size, time and hash can be taken
  // after the call because jobOpen writes job.json before it lists the folder and does not touch
  // it again.
  fileInfo record = listFiles(folder("plate-1"), fence).at(0);
  EXPECT_EQ(textOf(*got),
            "{\n"
            "  \"cad_session\": \"started (empty drawing)\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"name\": \"job.json\",\n"
            "      \"size\": " +
                std::to_string(record.Size) +
                ",\n"
                "      \"modified\": \"" +
                record.Modified +
                "\",\n"
                "      \"sha256\": \"" +
                record.SHA256 +
                "\"\n"
                "    }\n"
                "  ],\n"
                "  \"folder\": " +
                quoteJSON(utf8Of(folder("plate-1"))) +
                ",\n"
                "  \"job\": \"plate-1\",\n"
                "  \"status\": \"open\",\n"
                "  \"title\": \"\"\n"
                "}");
  EXPECT_EQ(pool.count(), 1);
  // Records are written by way of the temporary folder; nothing may stay behind there after a
  // successful write.
  EXPECT_TRUE(treeOf(workRoot / "_tmp").empty());
}

TEST_F(jobToolsTest, reopenKeepsTheRecordAndReportsTheRunningSession) {
  ASSERT_TRUE(jobOpen(deps, "plate-1", "First title"));
  std::string first = jobFile("plate-1");

  auto again = jobOpen(deps, "plate-1", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(member(textOf(*again), "cad_session"), kSessionRunning);
  EXPECT_EQ(member(textOf(*again), "title"), "First title");
  // jobOpen writes the record on every call, so equal bytes show that reading and writing it again
  // loses nothing, and that an empty title does not erase the stored one.
  EXPECT_EQ(jobFile("plate-1"), first);

  auto retitled = jobOpen(deps, "plate-1", "Second <title>");
  ASSERT_TRUE(retitled);
  std::string want = first;
  want.replace(want.find("First title"), 11, "Second \\u003ctitle\\u003e");
  EXPECT_EQ(jobFile("plate-1"), want);
}

TEST_F(jobToolsTest, idsOfOneFolderAreOneJobOnWindows) {
  // Windows ignores case and drops a trailing dot in folder names, so "Plate", "plate." and
  // "PLATE" are one folder there and must share one record and one session. Elsewhere they are
  // three separate ids, of which two are opened here.
  bool windows = nativeFlavor() == pathFlavor::kWindows;
  ASSERT_TRUE(jobOpen(deps, "Plate", "First title"));
  auto again = jobOpen(deps, "plate.", "");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(member(textOf(*again), "cad_session"), windows ? kSessionRunning : kSessionStarted);
  EXPECT_EQ(member(textOf(*again), "title"), windows ? "First title" : "");
  // The stored id wins over the spelling used to reopen: jobOpen takes over the whole stored
  // record and replaces only its title.
  EXPECT_EQ(member(jobFile("Plate"), "job"), "Plate");
  EXPECT_EQ(pool.count(), windows ? 1 : 2);
  auto list = jobsList(deps, "");
  ASSERT_TRUE(list);
  auto v = parseJSON(textOf(*list));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["count"], windows ? 1 : 2);
  auto closed = jobClose(deps, "PLATE");
  ASSERT_TRUE(closed);
  // Where case matters, "PLATE" was never opened, so nothing is stopped and both sessions stay in
  // the pool.
  EXPECT_EQ(textOf(*closed), windows ? kSessionStopped : kNoSession);
  EXPECT_EQ(pool.count(), windows ? 0 : 2);
}

TEST_F(jobToolsTest, openKeepsAPublishedRecordAndReplacesABrokenOne) {
  fs::create_directories(folder("done"));
  // The fields are given by position: job, title, status, created, published time, file count.
  jobInfo published{"done", "T", "published", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", 2};
  ASSERT_TRUE(writeJob(folder("done"), published, workRoot / "_tmp"));
  auto got = jobOpen(deps, "done", "");
  ASSERT_TRUE(got);
  EXPECT_EQ(member(textOf(*got), "status"), "published");
  // Reopening must not set a published job back to "open" or drop its publish time and file count.
  EXPECT_EQ(jobFile("done"), jobText(published));

  // The first text is no JSON at all; the second parses but has a string where files needs a
  // number. Its job "x" would show up below if jobOpen kept any part of a record that was read
  // with an error.
  for (const char* broken : {"{not json", R"({"job":"x","files":"two"})"}) {
    writeFile(folder("broken") / "job.json", broken);
    auto fresh = jobOpen(deps, "broken", "New");
    ASSERT_TRUE(fresh) << broken;
    jobRead r = readJob(folder("broken"));
    ASSERT_FALSE(r.err) << broken;
    EXPECT_EQ(r.record.Job, "broken");
    EXPECT_EQ(r.record.Title, "New");
    EXPECT_EQ(r.record.Status, "open");
    EXPECT_EQ(r.record.Files, 0);
  }
}

TEST_F(jobToolsTest, openRefusesABadIDAndCreatesNothing) {
  auto before = treeOf(workRoot);
  // An empty id, a path to the parent, a double dot and a leading underscore, which marks folders
  // that jobsList passes over. jobDir refuses them before makeDirs runs, so the tree stays the
  // same.
  for (const char* id : {"", "../x", "a..b", "_catalog"}) {
    auto got = jobOpen(deps, id, "t");
    EXPECT_EQ(paramOf(got), kBadJobID) << id;
  }
  EXPECT_EQ(treeOf(workRoot), before);
  EXPECT_EQ(pool.count(), 0);
}

TEST_F(jobToolsTest, openKeepsFolderAndRecordWhenTheSessionCannotStart) {
  // Works on a copy, so the fixture's own cfg and pool keep the working program path. The new
  // toolDeps shares the fence, version, links and log with the fixture.
  config broken = cfg;
  broken.DraftmillCLI = utf8Of(root.path() / "no-such-draftmill");
  cadPool brokenPool(broken);
  toolDeps d{broken, fence, brokenPool, version, links, log, wallClock::now()};
  auto got = jobOpen(d, "plate-1", "T");
  ASSERT_FALSE(got);
  // The arguments were fine, so this has to be a plain error and not a paramError.
  EXPECT_EQ(got.error().paramMessage(), nullptr);
  EXPECT_TRUE(got.error().text().starts_with("start Draftmill: ")) << got.error().text();
  // The folder and the record are written before the session is asked for, and a failed start does
  // not take them back. A later jobOpen can then go on from the stored title.
  jobRead r = readJob(folder("plate-1"));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.record.Title, "T");
  EXPECT_EQ(r.record.Status, "open");
}

TEST_F(jobToolsTest, closeStopsTheSessionOnly) {
  ASSERT_TRUE(jobOpen(deps, "plate-1", "T"));
  std::string record = jobFile("plate-1");
  auto closed = jobClose(deps, "plate-1");
  ASSERT_TRUE(closed);
  EXPECT_EQ(textOf(*closed), kSessionStopped);
  // Stopping a session is a success, and so is finding none to stop below: both are plain texts,
  // not errors.
  EXPECT_FALSE(closed->contains("isError"));
  EXPECT_EQ(jobFile("plate-1"), record);
  auto again = jobClose(deps, "plate-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(textOf(*again), kNoSession);
  // Only the form of the id is checked, so a job without a folder gets the same answer as one
  // already closed, and no folder is made for it.
  auto nowhere = jobClose(deps, "no-folder");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(textOf(*nowhere), kNoSession);
  EXPECT_FALSE(fs::exists(folder("no-folder")));
  EXPECT_EQ(paramOf(jobClose(deps, "a/b")), kBadJobID);
}

TEST_F(jobToolsTest, listOfAnEmptyWorkRoot) {
  auto got = jobsList(deps, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(textOf(*got), "{\n  \"count\": 0,\n  \"jobs\": null\n}");
}

TEST_F(jobToolsTest, listSkipsWhatIsNoJobAndFiltersByExactStatus) {
  // Creation times run b (3 January), d (2 January), a (1 January), and c has none. Sorted as text
  // with the greatest first, the empty string comes last, which gives b, d, a, c.
  fs::path tmp = workRoot / "_tmp";
  jobInfo a{"a", "A", "open", "2026-01-01T10:00:00Z", "", 0};
  jobInfo b{"b", "B", "published", "2026-01-03T10:00:00Z", "2026-01-04T10:00:00Z", 5};
  jobInfo c{"c", "", "open", "", "", 0};
  jobInfo d{"d", "D", "published", "2026-01-02T10:00:00Z", "2026-01-02T11:00:00Z", 1};
  for (const jobInfo* j : {&a, &b, &c, &d}) {
    fs::create_directories(folder(j->Job));
    ASSERT_TRUE(writeJob(folder(j->Job), *j, tmp));
  }
  // This record is valid and would make the count 5; only the leading underscore of the folder
  // name keeps it out.
  fs::create_directories(workRoot / "_catalog");
  ASSERT_TRUE(writeJob(workRoot / "_catalog", a, tmp));
  // Three more things to skip without failing the whole list: a folder without a record, a record
  // with a field of the wrong type, and a valid record lying as a loose file in the work root.
  fs::create_directories(folder("no-record"));
  writeFile(folder("broken") / "job.json", R"({"job":"broken","files":"x"})");
  writeFile(workRoot / "loose.json", jobText(a));

  auto all = jobsList(deps, "");
  ASSERT_TRUE(all);
  // Builds the expected list from jobText, so an entry has to show the same fields in the same
  // order as job.json, only indented further.
  EXPECT_EQ(
      textOf(*all), "{\n  \"count\": 4,\n  \"jobs\": [\n" + [&] {
        std::string s;
        for (const jobInfo* j : {&b, &d, &a, &c}) {
          std::string rec = jobText(*j);
          std::string indented;
          for (char ch : rec) {
            indented.push_back(ch);
            // Each line after the first moves four spaces in; the first line gets its four spaces
            // when the record is appended below.
            if (ch == '\n') indented += "    ";
          }
          if (!s.empty()) s += ",\n";
          s += "    " + indented;
        }
        return s;
      }() + "\n  ]\n}");

  auto published = jobsList(deps, "published");
  ASSERT_TRUE(published);
  auto v = parseJSON(textOf(*published));
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["count"], 2);
  EXPECT_EQ((*v)["jobs"][0]["job"], "b");
  EXPECT_EQ((*v)["jobs"][1]["job"], "d");

  // The filter compares the status exactly, case included. A filter that matches nothing gives the
  // same text as an empty work root.
  auto wrongCase = jobsList(deps, "Published");
  ASSERT_TRUE(wrongCase);
  EXPECT_EQ(textOf(*wrongCase), "{\n  \"count\": 0,\n  \"jobs\": null\n}");
}

TEST_F(jobToolsTest, listKeepsTheNewest200) {
  char id[16], created[32];
  // Records are written directly, so no 250 sessions are started. The zero padding makes text
  // order equal time order: i = 249 gives 00:04:09, the newest.
  for (int i = 0; i < 250; i++) {
    snprintf(id, sizeof id, "j%03d", i);
    snprintf(created, sizeof created, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    writeFile(folder(id) / "job.json", jobText(jobInfo{id, "", "open", created, "", 0}));
  }
  auto got = jobsList(deps, "");
  ASSERT_TRUE(got);
  auto v = parseJSON(textOf(*got));
  ASSERT_TRUE(v);
  // The count is taken after the cut, so it says 200 and not 250. The newest come first, from j249
  // down to j050, and j049 to j000 fall away.
  EXPECT_EQ((*v)["count"], 200);
  ASSERT_EQ((*v)["jobs"].size(), 200u);
  EXPECT_EQ((*v)["jobs"][0]["job"], "j249");
  EXPECT_EQ((*v)["jobs"][199]["job"], "j050");
}

TEST_F(jobToolsTest, filesOfAFolder) {
  auto missing = jobFiles(deps, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job \"nope\" is not open; call job_open first");
  EXPECT_EQ(missing.error().paramMessage(), nullptr);
  EXPECT_EQ(paramOf(jobFiles(deps, ".x")), kBadJobID);

  // A bare folder is enough for jobFiles; it does not ask for a job.json.
  fs::create_directories(folder("empty"));
  auto empty = jobFiles(deps, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(textOf(*empty), "{\n  \"files\": null,\n  \"folder\": " + quoteJSON(utf8Of(folder("empty"))) +
                                ",\n  \"job\": \"empty\"\n}");

  // Names are relative to the job folder and use forward slashes on every platform. The size of 3
  // and the hash are those of the bytes "abc".
  writeFile(folder("one") / "sub" / "plate.dxf", "abc");
  std::string mod = setTime(folder("one") / "sub" / "plate.dxf", 1764061509);
  auto one = jobFiles(deps, "one");
  ASSERT_TRUE(one);
  EXPECT_EQ(textOf(*one),
            "{\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"name\": \"sub/plate.dxf\",\n"
            "      \"size\": 3,\n"
            "      \"modified\": \"" +
                mod +
                "\",\n"
                "      \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"\n"
                "    }\n"
                "  ],\n"
                "  \"folder\": " +
                quoteJSON(utf8Of(folder("one"))) +
                ",\n"
                "  \"job\": \"one\"\n"
                "}");
}

TEST_F(jobToolsTest, publishWritesTheManifestAndMarksTheRecord) {
  ASSERT_TRUE(jobOpen(deps, "plate-1", "Plate & co"));
  std::string created = member(jobFile("plate-1"), "created");
  writeFile(folder("plate-1") / "plate.dxf", "abc");
  // The ending is compared in lower case, so .BAK is left out just like .bak.
  writeFile(folder("plate-1") / "plate.DXF.BAK", "old");
  // An older manifest must not be listed in the new one, which then replaces it.
  writeFile(folder("plate-1") / "manifest.json", "{}");
  // In a subfolder these names are ordinary files: the filter compares the whole relative name,
  // and "sub/job.json" is not "job.json". Both belong in the manifest.
  writeFile(folder("plate-1") / "sub" / "job.json", "");
  writeFile(folder("plate-1") / "sub" / "manifest.json", "");
  std::string mod = setTime(folder("plate-1") / "plate.dxf", 1764061509);
  std::string subMod = setTime(folder("plate-1") / "sub" / "job.json", 1764061510);
  std::string subMod2 = setTime(folder("plate-1") / "sub" / "manifest.json", 1764061511);
  std::string cadVersion = version.draftmillVersion(context::background());

  auto got = jobPublish(deps, "plate-1", "Drew <it> & checked");
  ASSERT_TRUE(got) << got.error().text();
  std::string text = textOf(*got);
  // The publish time is set inside the call, so it is read from the result and then expected in
  // both the manifest and the record.
  std::string at = member(text, "published_at");
  auto entry = [](const std::string& name, int size, const std::string& modified, const char* sha) {
    return "    {\n      \"name\": \"" + name + "\",\n      \"size\": " + std::to_string(size) +
           ",\n      \"modified\": \"" + modified + "\",\n      \"sha256\": \"" + sha + "\"\n    }";
  };
  // The hash of a file without content, shared by both files in sub.
  const char* emptySHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(text,
            "{\n"
            "  \"draftmill\": " +
                quoteJSON(cadVersion) +
                ",\n"
                "  \"files\": [\n" +
                entry("plate.dxf", 3, mod, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") + ",\n" +
                entry("sub/job.json", 0, subMod, emptySHA) + ",\n" + entry("sub/manifest.json", 0, subMod2, emptySHA) +
                "\n  ],\n"
                "  \"gateway_version\": \"" +
                std::string(kVersion) +
                "\",\n"
                "  \"host\": " +
                quoteJSON(hostName()) +
                ",\n"
                "  \"job\": \"plate-1\",\n"
                "  \"published_at\": \"" +
                at +
                "\",\n"
                "  \"summary\": \"Drew \\u003cit\\u003e \\u0026 checked\",\n"
                "  \"title\": \"Plate \\u0026 co\"\n"
                "}");
  // The caller gets the very text that was written, so the result and the file can't differ.
  EXPECT_EQ(readFile(folder("plate-1") / "manifest.json"), text);
  // The count of 3 is the number of manifest entries. The folder itself holds six files, with
  // job.json, manifest.json and the .BAK file not counted.
  EXPECT_EQ(jobFile("plate-1"), jobText(jobInfo{"plate-1", "Plate & co", "published", created, at, 3}));
  EXPECT_FALSE(got->contains("isError"));

  auto manifest = jobManifest(deps, "plate-1");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(textOf(*manifest), text);
  EXPECT_TRUE(treeOf(workRoot / "_tmp").empty());
}

TEST_F(jobToolsTest, publishTwiceReplacesTheManifest) {
  writeFile(folder("p") / "a.dxf", "a");
  ASSERT_TRUE(jobOpen(deps, "p", ""));
  auto first = jobPublish(deps, "p", "first");
  ASSERT_TRUE(first);
  writeFile(folder("p") / "b.dxf", "b");
  auto second = jobPublish(deps, "p", "second");
  ASSERT_TRUE(second);
  std::string text = textOf(*second);
  EXPECT_EQ(member(text, "summary"), "second");
  EXPECT_EQ(readFile(folder("p") / "manifest.json"), text);
  jobRead r = readJob(folder("p"));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.record.Status, "published");
  EXPECT_EQ(r.record.PublishedAt, member(text, "published_at"));
  // By now the folder also holds job.json and the first manifest.json, but only a.dxf and b.dxf
  // count.
  EXPECT_EQ(r.record.Files, 2);
}

TEST_F(jobToolsTest, publishWithoutOrWithAPartialRecord) {
  std::string before = rfc3339(wallClock::now());
  // No jobOpen and no record: the folder alone is enough to publish. jobPublish then makes a new
  // record with an empty title and the time the call began as its creation time.
  writeFile(folder("bare") / "plate.dxf", "x");
  auto got = jobPublish(deps, "bare", "s");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(member(textOf(*got), "title"), "");
  jobRead r = readJob(folder("bare"));
  ASSERT_FALSE(r.err);
  EXPECT_GE(r.record.Created, before);
  EXPECT_EQ(jobFile("bare"),
            jobText(jobInfo{"bare", "", "published", r.record.Created, member(textOf(*got), "published_at"), 1}));

  writeFile(folder("partial") / "plate.dxf", "x");
  // Here files has the wrong type, yet the title and creation time survive. jobPublish uses the
  // fields that could be read and ignores the read error, whereas jobOpen starts a new record in
  // that case. The bad count is replaced by the real one, 1.
  writeFile(folder("partial") / "job.json",
            R"({"job":"partial","title":"Kept","created":"2026-01-01T00:00:00Z","files":"x"})");
  auto partial = jobPublish(deps, "partial", "s");
  ASSERT_TRUE(partial);
  EXPECT_EQ(member(textOf(*partial), "title"), "Kept");
  EXPECT_EQ(jobFile("partial"), jobText(jobInfo{"partial", "Kept", "published", "2026-01-01T00:00:00Z",
                                                member(textOf(*partial), "published_at"), 1}));
}

TEST_F(jobToolsTest, publishLargeAndManyFiles) {
  writeFile(folder("big") / "huge.bin", "");
  // 200u << 20 is 209715200 bytes. Resizing makes the file that long without the test having to
  // write its content.
  fs::resize_file(folder("big") / "huge.bin", 200u << 20);
  auto big = jobPublish(deps, "big", "s");
  ASSERT_TRUE(big);
  std::string text = textOf(*big);
  EXPECT_NE(text.find("\"size\": 209715200,"), std::string::npos) << text;
  // The big file is the only entry, so if the key occurs nowhere in the text, a file of this size
  // was listed without a hash.
  EXPECT_EQ(text.find("sha256"), std::string::npos) << text;

  char name[32];
  for (int i = 0; i < 600; i++) {
    snprintf(name, sizeof name, "p%03d.dxf", i);
    writeFile(folder("many") / name, "");
  }
  auto many = jobPublish(deps, "many", "s");
  ASSERT_TRUE(many);
  auto v = parseJSON(textOf(*many));
  ASSERT_TRUE(v);
  // The listing stops at 500 entries, p000 to p499 in name order. The folder has no job.json yet,
  // so the publish filter removes none of them.
  EXPECT_EQ((*v)["files"].size(), 500u);
  EXPECT_EQ((*v)["files"][499]["name"], "p499.dxf");
  // The record counts what the manifest lists, not the 600 files that lie in the folder.
  EXPECT_EQ(readJob(folder("many")).record.Files, 500);
}

TEST_F(jobToolsTest, publishRefusalsChangeNothing) {
  // Both arguments are bad here; the id is checked first, so its error is the one reported. In the
  // next call a missing folder also comes before the empty summary.
  EXPECT_EQ(paramOf(jobPublish(deps, "a..b", "")), kBadJobID);
  auto missing = jobPublish(deps, "nope", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job \"nope\" is not open; call job_open first");

  ASSERT_TRUE(jobOpen(deps, "only-record", ""));
  // With only job.json and a .bak file in the folder, the filter leaves nothing to publish.
  writeFile(folder("only-record") / "old.bak", "x");
  auto before = treeOf(workRoot);
  std::string record = jobFile("only-record");
  EXPECT_EQ(paramOf(jobPublish(deps, "only-record", "")), kSummaryRequired);
  auto nothing = jobPublish(deps, "only-record", "s");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().paramMessage(), nullptr);
  EXPECT_EQ(nothing.error().text(), kNothingToPublish);
  EXPECT_EQ(treeOf(workRoot), before);
  // treeOf compares names only, so the record's content needs its own check.
  EXPECT_EQ(jobFile("only-record"), record);

  auto files = jobFiles(deps, "only-record");
  ASSERT_TRUE(files);
  // jobFiles lists job.json although jobPublish leaves it out: the filter belongs to publishing
  // alone.
  EXPECT_NE(textOf(*files).find("\"name\": \"job.json\""), std::string::npos);

  auto manifest = jobManifest(deps, "only-record");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().paramMessage(), nullptr);
  EXPECT_EQ(manifest.error().text(), kNotPublished);
}

// Publishing and reopening one job from many threads at once: both files stay whole, no update is lost, and no
// temporary shows anywhere.
TEST_F(jobToolsTest, concurrentPublishAndReopen) {
  ASSERT_TRUE(jobOpen(deps, "busy", "T"));
  writeFile(folder("busy") / "a.dxf", "a");
  writeFile(folder("busy") / "sub" / "b.dxf", "b");
  // Guards failures, which the threads fill; the main thread reads it without the lock only after
  // all of them have been joined.
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; k++) {
        // Odd threads publish and even ones reopen, so 8 threads of each kind make 24 calls of
        // each kind on the same folder.
        auto got = i % 2 ? jobPublish(deps, "busy", "s" + std::to_string(i)) : jobOpen(deps, "busy", "");
        if (!got) {
          std::lock_guard hold(mu);
          failures.push_back(got.error().text());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();

  jobRead r = readJob(folder("busy"));
  ASSERT_FALSE(r.err) << r.err->text();
  // A reopen reads and writes the record under the job's lock. Without it, one that had read
  // "open" before a publish could write that back afterwards.
  EXPECT_EQ(r.record.Status, "published");
  EXPECT_EQ(r.record.Title, "T");
  auto manifest = parseJSON(readFile(folder("busy") / "manifest.json"));
  ASSERT_TRUE(manifest);
  // Equal times mean that the manifest and the record come from the same publish, which holds
  // because both are written under one hold of the lock.
  EXPECT_EQ(r.record.PublishedAt, (*manifest)["published_at"]);
  EXPECT_EQ(r.record.Files, 2);
  ASSERT_EQ((*manifest)["files"].size(), 2u);
  EXPECT_EQ((*manifest)["files"][0]["name"], "a.dxf");
  EXPECT_EQ((*manifest)["files"][1]["name"], "sub/b.dxf");
  // The exact set of names also shows that no half-written or temporary file was left in the job
  // folder.
  EXPECT_EQ(treeOf(folder("busy")), (std::set<std::string>{"a.dxf", "job.json", "manifest.json", "sub/", "sub/b.dxf"}));
  EXPECT_TRUE(treeOf(workRoot / "_tmp").empty());
}

}  // namespace
}  // namespace dw
