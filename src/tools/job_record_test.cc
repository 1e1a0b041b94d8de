/*
 * Checks the exact bytes of job.json, what survives the reading of a damaged record, and that
 * lockJob gives one mutex to all spellings of a job. Records are compared through jobText, as
 * jobInfo has no comparison of its own; a failure then shows the differing JSON.
 */
#include "tools/job_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(jobRecordTest, fileFormOfAnOpenAndAPublishedJob) {
  test::tempDir root;
  // The test does not create this folder; the first write must succeed all the same.
  fs::path tmp = root.path() / "_tmp";
  jobInfo open{"plate-1", "Plate <A> & B", "open", "2026-11-25T10:00:00+01:00", "", 0};
  ASSERT_TRUE(writeJob(root.path(), open, tmp));
  EXPECT_EQ(test::readFile(root.path() / "job.json"),
            "{\n"
            "  \"job\": \"plate-1\",\n"
            "  \"title\": \"Plate \\u003cA\\u003e \\u0026 B\",\n"
            "  \"status\": \"open\",\n"
            "  \"created\": \"2026-11-25T10:00:00+01:00\"\n"
            "}");

  // An empty title is still written as "", unlike an empty published_at.
  jobInfo published{"plate-1", "", "published", "2026-11-25T10:00:00+01:00", "2026-11-25T12:30:00+01:00", 3};
  ASSERT_TRUE(writeJob(root.path(), published, tmp));
  EXPECT_EQ(test::readFile(root.path() / "job.json"),
            "{\n"
            "  \"job\": \"plate-1\",\n"
            "  \"title\": \"\",\n"
            "  \"status\": \"published\",\n"
            "  \"created\": \"2026-11-25T10:00:00+01:00\",\n"
            "  \"published_at\": \"2026-11-25T12:30:00+01:00\",\n"
            "  \"files\": 3\n"
            "}");
  jobRead back = readJob(root.path());
  ASSERT_FALSE(back.err) << back.err->text();
  EXPECT_EQ(jobText(back.record), jobText(published));
}

TEST(jobRecordTest, readingKeepsWhatDecodes) {
  test::tempDir root;
  // A member of the wrong type gives an error but keeps the others. Keys match in any letter case,
  // unknown ones are skipped, null leaves the default, and of two equal keys the last wins. Text
  // that is not a whole JSON object gives an empty record.
  struct tc {
    const char* text;
    bool err;
    jobInfo want;
  } cases[] = {
      {R"({"job":"a","title":"t","status":"open","created":"c","files":"three"})",
       true,
       {"a", "t", "open", "c", "", 0}},
      {R"({"JOB":"a","Status":"published","extra":[1,2],"files":4,"published_at":null})",
       false,
       {"a", "", "published", "", "", 4}},
      {R"({"job":"a","job":"b"})", false, {"b", "", "", "", "", 0}},
      {R"({"job":"a", broken)", true, {}},
      {R"(["job","a"])", true, {}},
      {"", true, {}},
  };
  for (const tc& c : cases) {
    test::writeFile(root.path() / "job.json", c.text);
    jobRead r = readJob(root.path());
    EXPECT_EQ(bool(r.err), c.err) << c.text;
    EXPECT_EQ(jobText(r.record), jobText(c.want)) << c.text;
  }
  fs::remove(root.path() / "job.json");
  jobRead none = readJob(root.path());
  ASSERT_TRUE(none.err);
  EXPECT_EQ(jobText(none.record), jobText(jobInfo{}));
}

TEST(jobRecordTest, lockJobSerialisesOneJobAndIgnoresCase) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; k++) {
        // Odd and even threads spell the id differently, so they exclude each other only if letter
        // case is ignored.
        auto lock = lockJob(i % 2 ? "Job-X" : "job-x");
        // Counts the threads between lock and unlock; a value above 1 would mean that two held the
        // lock at once.
        int now = ++inside;
        most = std::max(most.load(), now);
        // Invites another thread to run while the lock is held, so a lock that does not exclude is
        // more likely to show.
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  // Another job's lock is independent of a held one.
  auto held = lockJob("job-x");
  // Were the two ids to share a mutex, this call would block for good, as the same thread holds
  // the first.
  auto other = lockJob("job-y");
  EXPECT_TRUE(other.owns_lock());
}

TEST(jobRecordTest, lockJobIsOneForIDsOfOneWindowsFolder) {
  // The temporary lock is released at the end of this statement, so the calls below do not block;
  // only the address of the mutex is kept.
  std::mutex* plate = lockJob("Plate").mutex();
  for (const char* id : {"plate", "plate.", "PLATE"}) EXPECT_EQ(lockJob(id).mutex(), plate) << id;
  EXPECT_NE(lockJob("plate-2").mutex(), plate);
  // Only trailing dots are dropped: the one inside "plate.2" keeps it apart from "plate".
  EXPECT_NE(lockJob("plate.2").mutex(), plate);
}

}  // namespace
}  // namespace dw
