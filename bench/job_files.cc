// job_files' listing speed against `openssl dgst -sha256` on the same files: 20 files of 50 MiB, warm cache,
// the two interleaved for five rounds. Prints the throughput of each round, the medians and their ratio.
// Usage: bench_job_files [folder]   (default: a fresh folder under the system's temporary folder, removed after)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "platform/process.h"
#include "tools/inventory.h"
#include "tools/root_fence.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20;
constexpr size_t kFileSize = 50u << 20;
constexpr int kRounds = 5;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes its own copy, so sorting leaves the caller's rounds in order. The list must not be empty;
// five values give index 2, the middle one, and an even count would give the upper of the two
// middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Adds every path to names, including files it keeps, since the openssl command line is built from
// that list. A folder that cannot be created shows up as a failed write, which ends the loop with
// false.
bool makeFiles(const fs::path& dir, std::vector<std::string>& names) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string block(1 << 20, '\0');
  // The xorshift steps below need a nonzero state, as zero would stay zero. The state runs on
  // across blocks and files, so the contents differ from file to file.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kFiles; i++) {
    char name[32];
    snprintf(name, sizeof name, "part%02d.dxf", i);
    fs::path p = dir / name;
    names.push_back(dw::utf8Of(p));
    // A missing file sets ec and falls through to be written; one already at full size is kept,
    // which lets a second run on a given folder skip the writing.
    if (fs::file_size(p, ec) == kFileSize && !ec) continue;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // 50 writes of 1 MiB. The file size must stay a multiple of the block, or the loop would
    // overshoot it and the size test above would never match.
    for (size_t done = 0; done < kFileSize; done += block.size()) {
      for (size_t k = 0; k < block.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&block[k], &x, 8);
      }
      out.write(block.data(), std::streamsize(block.size()));
    }
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool own = argc < 2;
  fs::path dir = own ? fs::temp_directory_path() / "deskward-bench-job-files" : dw::pathOf(argv[1]);
  std::vector<std::string> names;
  if (!makeFiles(dir, names)) {
    fprintf(stderr, "cannot write the files in %s\n", dw::utf8Of(dir).c_str());
    return 1;
  }
  // Decimal megabytes: 20 * 52,428,800 / 1e6 = 1048.576 per pass.
  double mb = double(kFiles) * double(kFileSize) / 1e6;

  dw::spawnOptions opts;
  opts.argv = {"openssl", "dgst", "-sha256"};
  // All the files go to one openssl process, so each pass pays for its startup once.
  opts.argv.insert(opts.argv.end(), names.begin(), names.end());
  opts.err = dw::output::kMerged;

  // Warm the cache with one pass of each.
  dw::rootFence fence(dir.parent_path());
  dw::listFiles(dir, fence);
  dw::runResult warm = dw::run(opts, dw::context());
  // The warming run also decides whether openssl takes part; without it theirs stays empty, and
  // median must not be called on it.
  bool haveOpenssl = warm.ok();
  if (!haveOpenssl) printf("openssl: %s; only job_files is measured\n", warm.failure.c_str());

  printf("%d files of %zu MiB, %.0f MB per pass\n", kFiles, kFileSize >> 20, mb);
  std::vector<double> ours, theirs;
  for (int r = 0; r < kRounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<dw::fileInfo> files = dw::listFiles(dir, fence);
    double a = seconds(std::chrono::steady_clock::now() - t0);
    size_t hashed = 0;
    // Counted after the clock has stopped, so the count adds nothing to the measured time.
    for (const auto& f : files) hashed += f.SHA256.empty() ? 0 : 1;
    ours.push_back(mb / a);
    printf("round %d: job_files %7.1f MB/s (%zu hashed)", r + 1, mb / a, hashed);
    if (haveOpenssl) {
      auto t1 = std::chrono::steady_clock::now();
      dw::runResult res = dw::run(opts, dw::context());
      double b = seconds(std::chrono::steady_clock::now() - t1);
      theirs.push_back(mb / b);
      printf("   openssl %7.1f MB/s%s", mb / b, res.ok() ? "" : " (failed)");
    }
    printf("\n");
  }
  printf("median: job_files %.1f MB/s", median(ours));
  // Above 100% means job_files was the faster.
  if (haveOpenssl) printf(", openssl %.1f MB/s, ratio %.1f%%", median(theirs), 100.0 * median(ours) / median(theirs));
  printf("\n");
  // A folder named on the command line is left in place with its files.
  if (own) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
