#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

class filesTest : public ::testing::Test {
 protected:
  std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(utf8Of(it->path().filename()));
    }
    return names;
  }
  test::tempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(filesTest, replaceFileWritesWholeAndLeavesNoTemporary) {
  fs::path dir = root_ / "job";
  fs::path tmp = root_ / "_tmp";
  fs::create_directories(dir);
  fs::path target = dir / "job.json";

  ASSERT_TRUE(replaceFile(target, "first", tmp));
  EXPECT_EQ(test::readFile(target), "first");
  std::string longer(300000, 'x');
  ASSERT_TRUE(replaceFile(target, longer, tmp));
  EXPECT_EQ(test::readFile(target), longer);
  ASSERT_TRUE(replaceFile(target, "short", tmp));
  EXPECT_EQ(test::readFile(target), "short");

  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"job.json"});
  EXPECT_TRUE(namesIn(tmp).empty());
  if (nativeFlavor() == pathFlavor::kPosix) {
    auto perms = fs::status(target).permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec), fs::perms::none);
  }
}

TEST_F(filesTest, replaceFileFailsCleanlyWhenTheTargetCannotBeReplaced) {
  fs::path tmp = root_ / "_tmp";
  fs::path folder = root_ / "job" / "job.json";
  fs::create_directories(folder / "inside");
  auto got = replaceFile(folder, "x", tmp);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("rename ")) << got.error().text();
  EXPECT_TRUE(namesIn(tmp).empty());

  auto noFolder = replaceFile(root_ / "missing" / "job.json", "x", tmp);
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(namesIn(tmp).empty());
}

// Where a file that others hold open cannot be replaced, the replacement waits for them; a listing that hashes
// the file can hold it for a good part of a second under load.
TEST_F(filesTest, replaceFileOutlastsAReaderHoldingTheTarget) {
  fs::path target = root_ / "job.json";
  fs::path tmp = root_ / "_tmp";
  ASSERT_TRUE(replaceFile(target, "old", tmp));
  auto reader = fileReader::open(target);
  ASSERT_TRUE(reader) << reader.error().text();
  std::atomic<bool> done{false};
  result<void> got;
  std::thread writer([&] {
    got = replaceFile(target, "new", tmp);
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  reader->reset();
  writer.join();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(test::readFile(target), "new");
  EXPECT_TRUE(namesIn(tmp).empty());
}

TEST_F(filesTest, concurrentReplacementsNeverMixTexts) {
  fs::path target = root_ / "record.json";
  fs::path tmp = root_ / "_tmp";
  std::vector<std::string> texts;
  for (int i = 0; i < 8; i++) texts.push_back(std::string(20000 + i * 1000, char('a' + i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) EXPECT_TRUE(replaceFile(target, texts[size_t(i)], tmp));
    });
  }
  for (auto& t : threads) t.join();
  std::string got = test::readFile(target);
  EXPECT_NE(std::find(texts.begin(), texts.end(), got), texts.end());
  EXPECT_TRUE(namesIn(tmp).empty());
}

// The event log's way of writing: appends from many threads, each its own open, write and close, land whole and
// none is lost or overwritten; a file that cannot be opened is an error naming it.
TEST_F(filesTest, appendsSideBySideStayWholeLines) {
  fs::path log = root_ / "events.jsonl";
  constexpr int kThreads = 8, kLines = 300;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; i++) {
          std::string line = std::to_string(t) + ":" + std::to_string(i) + ":" +
                             std::string(size_t(100 + t * 37), 'a' + char(t)) + "\n";
          EXPECT_TRUE(appendFile(log, line));
        }
      });
    }
  }
  std::istringstream lines(test::readFile(log));
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(lines, line); count++) {
    int t = std::stoi(line.substr(0, line.find(':')));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's own lines keep their order, and every line is its writer's text, whole.
    EXPECT_EQ(line, std::to_string(t) + ":" + std::to_string(next[size_t(t)]) + ":" +
                        std::string(size_t(100 + t * 37), 'a' + char(t)));
    next[size_t(t)]++;
  }
  EXPECT_EQ(count, kThreads * kLines);
  if (nativeFlavor() == pathFlavor::kPosix) {
    auto perms = fs::status(log).permissions();
    EXPECT_EQ(perms & (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec), fs::perms::none);
  }

  auto missing = appendFile(root_ / "missing" / "events.jsonl", "x\n");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("open " + utf8Of(root_ / "missing" / "events.jsonl") + ": "))
      << missing.error().text();
}

TEST_F(filesTest, makeDirsCreatesParentsAndRefusesFiles) {
  fs::path deep = root_ / "a" / "b" / "c";
  ASSERT_TRUE(makeDirs(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  ASSERT_TRUE(makeDirs(deep));
  test::writeFile(root_ / "file", "x");
  auto got = makeDirs(root_ / "file");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("mkdir " + utf8Of(root_ / "file") + ": ")) << got.error().text();
  // A parent that is a file fails the whole path, and the error names the folder asked for.
  auto below = makeDirs(root_ / "file" / "sub");
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().text().starts_with("mkdir " + utf8Of(root_ / "file" / "sub") + ": "))
      << below.error().text();
}

TEST_F(filesTest, readBlocksHandsOverTheWholeContentInBlocks) {
  std::string content;
  for (int i = 0; i < 10000; i++) content += std::to_string(i) + ",";
  test::writeFile(root_ / "data", content);
  std::string got;
  size_t largest = 0;
  ASSERT_TRUE(readBlocks(root_ / "data", 4096, [&](const char* p, size_t n) {
    got.append(p, n);
    largest = std::max(largest, n);
  }));
  EXPECT_EQ(got, content);
  EXPECT_LE(largest, 4096u);

  auto text = readFileText(root_ / "data");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, content);

  auto missing = readFileText(root_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("open " + utf8Of(root_ / "nope") + ": ")) << missing.error().text();
  EXPECT_FALSE(readFileText(root_));
}

TEST_F(filesTest, realPathResolvesWhatExistsAndKeepsTheRest) {
  fs::create_directories(root_ / "a" / "sub");
  test::writeFile(root_ / "a" / "f", "x");
  // What the system's temporary folder itself leads to is none of this test's business.
  auto base = realPath(root_);
  ASSERT_TRUE(base) << base.error().text();
  struct tc {
    const char* path;
    const char* want;  // relative to the real root_
  } cases[] = {
      {"a/f", "a/f"},
      {"a/sub/../f", "a/f"},
      {"a/missing/new.dxf", "a/missing/new.dxf"},
      {"a", "a"},
  };
  for (const tc& c : cases) {
    auto got = realPath(root_ / pathOf(c.path));
    ASSERT_TRUE(got) << c.path << ": " << got.error().text();
    EXPECT_EQ(*got, *base / pathOf(c.want).make_preferred()) << c.path;
  }
}

TEST_F(filesTest, realPathFollowsLinksAsTheSystemDoes) {
  fs::create_directories(root_ / "a" / "sub");
  test::writeFile(root_ / "a" / "f", "x");
  std::error_code ec;
  fs::create_symlink("a/f", root_ / "lf", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto base = realPath(root_);
  ASSERT_TRUE(base) << base.error().text();
  fs::create_directory_symlink("a", root_ / "la");
  fs::create_directory_symlink(*base / "a" / "sub", root_ / "abs");
  fs::create_symlink("lf", root_ / "chain");
  fs::create_symlink("../f", root_ / "a" / "sub" / "up");
  fs::create_symlink("gone/new.dxf", root_ / "dangling");
  fs::create_symlink("loop2", root_ / "loop1");
  fs::create_symlink("loop1", root_ / "loop2");
  fs::create_directory_symlink("/", root_ / "top");
  struct tc {
    const char* path;
    const char* want;  // relative to the real root_, or absolute; nullptr for an error
  } cases[] = {
      {"lf", "a/f"},
      {"chain", "a/f"},
      {"la/f", "a/f"},
      {"la/new.dxf", "a/new.dxf"},
      {"la", "a"},
      {"abs/..", "a"},
      {"abs/../f", "a/f"},  // ".." steps back from the link's target, not from the link
      {"a/sub/up", "a/f"},
      {"dangling", "gone/new.dxf"},
      {"top/etc", "/etc"},
      {"loop1", nullptr},
      {"missing/../lf", nullptr},
  };
  for (const tc& c : cases) {
    auto got = realPath(root_ / c.path);
    // Walking only what lies below a real path comes to the same.
    bool folder = false;
    auto fromBase = realPathBelow(*base, c.path, &folder);
    EXPECT_EQ(fromBase.has_value(), got.has_value()) << c.path;
    if (got && fromBase) {
      EXPECT_EQ(*fromBase, *got) << c.path;
      EXPECT_EQ(folder, fs::is_directory(root_ / c.path, ec)) << c.path;
    }
    if (!c.want) {
      EXPECT_FALSE(got) << c.path << " gave " << utf8Of(got.value_or(""));
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().text();
    fs::path want = c.want[0] == '/' ? fs::path(c.want) : *base / c.want;
    EXPECT_EQ(*got, want) << c.path;
  }
}

TEST_F(filesTest, realPathBelowWalksWholeWhatClimbsOutOfItsBase) {
  fs::create_directories(root_ / "p" / "work");
  fs::create_directories(root_ / "q" / "work");
  test::writeFile(root_ / "q" / "f", "x");
  auto real = realPath(root_);
  ASSERT_TRUE(real) << real.error().text();
  fs::path base = *real / "p" / "work";
  // The folder above the base becomes a link after the base was resolved.
  fs::rename(root_ / "p", root_ / "p0");
  std::error_code ec;
  fs::create_directory_symlink("q", root_ / "p", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto got = realPathBelow(base, "../f");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, *real / "q" / "f");
}

// The count is what the platform keeps for the file, by path and by an open handle alike; an open file's count
// follows the names it gains after it was opened.
TEST_F(filesTest, linkCountCountsTheNamesOfAFile) {
  fs::path one = root_ / "one.dxf";
  fs::path two = root_ / "two.dxf";
  test::writeFile(one, "plate");
  EXPECT_EQ(linkCountOf(one), 1u);
  EXPECT_EQ(linkCountOf(root_ / "missing.dxf"), std::nullopt);
  auto reader = fileReader::open(one);
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ((*reader)->linkCount().value_or(0), 1u);

  std::error_code ec;
  fs::create_hard_link(one, two, ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  EXPECT_EQ(linkCountOf(one), 2u);
  EXPECT_EQ(linkCountOf(two), 2u);
  EXPECT_EQ((*reader)->linkCount().value_or(0), 2u);
  // Wine keeps a name of a file that is open under another name until the file is closed.
  reader->reset();
  fs::remove(two);
  EXPECT_EQ(linkCountOf(one), 1u);
}

}  // namespace
}  // namespace dw
