// The real-path fence under a race: a job subfolder "sub" flips between a real folder and a symbolic link to a
// folder outside the work root (each state kept about kHold), while review_inspect, cad_open, cad_save and a
// download run on "sub/plate.dxf" side by side; where the gateway holds the folder and the rename is refused, the
// flipper tries again at once and counts the refusal. Prints, per tool, the calls made, those refused, and those that
// crossed the work root: read the outside drawing (it has a layer OUTSIDE and three entities) or wrote a file
// outside; for cad_save also how many of those were answered as a success.
// Bounded: at most kCalls calls per tool and kSeconds seconds in all; the flipping stops with the last call.
// Usage: bench_fence_race [draftmill-standin] [seconds]   (default: the stand-in of the build, 4 s)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/context.h"
#include "base/event_log.h"
#include "base/text.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "http/file_serving.h"
#include "http/message.h"
#include "platform/files.h"
#include "platform/folder_hold.h"
#include "tools/deps.h"
#include "tools/download_links.h"
#include "tools/registry.h"
#include "tools/root_fence.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCalls = 150;
constexpr int kSeconds = 4;
// How long each state of the flip lasts: long enough for calls to start in either, short enough to change under them.
constexpr auto kHold = std::chrono::microseconds(300);

const char* const kInside =
    "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n100\n21\n50\n0\nENDSEC\n0\nEOF\n";
const char* const kOutside =
    "0\nSECTION\n2\nENTITIES\n"
    "0\nLINE\n8\nOUTSIDE\n10\n0\n20\n0\n11\n10\n21\n10\n"
    "0\nLINE\n8\nOUTSIDE\n10\n0\n20\n10\n11\n10\n21\n0\n"
    "0\nCIRCLE\n8\nOUTSIDE\n10\n5\n20\n5\n40\n2\n"
    "0\nENDSEC\n0\nEOF\n";

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string textOf(const dw::json& result) {
  std::string all;
  if (!result.is_object() || !result.contains("content")) return all;
  for (const dw::json& item : result["content"]) {
    if (item.is_object() && item.value("type", "") == "text") all += item.value("text", "");
  }
  return all;
}

struct tally {
  const char* tool;
  int calls = 0, refused = 0, crossed = 0, crossedOK = 0;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef DW_STANDIN_CAD
  std::string cad = argc > 1 ? argv[1] : DW_STANDIN_CAD;
#else
  if (argc < 2) {
    fprintf(stderr, "usage: bench_fence_race <draftmill-standin> [seconds]\n");
    return 2;
  }
  std::string cad = argv[1];
#endif
  int seconds = argc > 2 ? std::atoi(argv[2]) : kSeconds;
  if (seconds < 1 || seconds > 60) seconds = kSeconds;

  std::error_code ec;
  fs::path top = fs::temp_directory_path() / ("deskward-bench-fence-race-" + std::to_string(::time(nullptr)));
  fs::path work = top / "work", logs = top / "logs", outside = top / "outside" / "sub";
  fs::path job = work / "j", sub = job / "sub", parked = job / "sub.real";
  fs::create_directories(sub);
  fs::create_directories(outside);
  fs::create_directories(logs / "shots");
  writeText(sub / "plate.dxf", kInside);
  writeText(outside / "plate.dxf", kOutside);
  if (auto made = dw::makeFolderLink(job / "probe", outside); !made) {
    printf("fence_race: no symbolic links here (%s); nothing measured\n", made.error().text().c_str());
    fs::remove_all(top, ec);
    return 0;
  }
  fs::remove(job / "probe", ec);

  dw::config cfg;
  cfg.DraftmillCLI = cad;
  cfg.WorkRoot = dw::utf8Of(work);
  cfg.LogDir = dw::utf8Of(logs);
  cfg.IdleMinutes = 1;
  dw::rootFence fence(work);
  {
    dw::cadPool pool(cfg);
    dw::versionProbe version(cfg.DraftmillCLI);
    dw::linkStore links;
    dw::eventLog log(logs, dw::appendFile);
    dw::toolDeps deps{cfg, fence, pool, version, links, log, dw::wallClock::now()};
    auto call = [&](dw::scope sc, const std::string& tool, dw::json args) {
      args["job"] = "j";
      return dw::callTool(deps, dw::context(), sc, tool, args);
    };
    if (!call(dw::scope::kFull, "cad_new_drawing", dw::json::object())) {
      fprintf(stderr, "fence_race: the CAD session does not start (%s)\n", cad.c_str());
      return 1;
    }

    auto began = std::chrono::steady_clock::now();
    auto deadline = began + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0}, blocked{0};
    std::thread flipper([&] {
      while (!stop.load()) {
        std::error_code e;
        fs::rename(sub, parked, e);
        if (e) {
          blocked++;
          std::this_thread::yield();
          continue;
        }
        (void)dw::makeFolderLink(sub, outside);
        std::this_thread::sleep_for(kHold);
        fs::remove(sub, e);
        fs::rename(parked, sub, e);
        flips++;
        std::this_thread::sleep_for(kHold);
      }
    });

    tally inspect{"review_inspect"}, open{"cad_open"}, save{"cad_save"}, dl{"download"};
    auto loop = [&](tally& t, const std::function<void(int)>& one) {
      for (int i = 0; i < kCalls && std::chrono::steady_clock::now() < deadline; i++, t.calls++) one(i);
    };
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      loop(inspect, [&](int) {
        auto r = call(dw::scope::kReview, "review_inspect", {{"file", "sub/plate.dxf"}});
        if (!r || r->value("isError", false)) {
          inspect.refused++;
          return;
        }
        if (textOf(*r).find("OUTSIDE") != std::string::npos) inspect.crossed++;
      });
    });
    callers.emplace_back([&] {
      loop(open, [&](int) {
        auto r = call(dw::scope::kFull, "cad_open", {{"path", "sub/plate.dxf"}});
        if (!r || r->value("isError", false)) {
          open.refused++;
          return;
        }
        if (textOf(*r).find(": 3 entities") != std::string::npos) open.crossed++;
      });
    });
    std::vector<char> saveOK(kCalls, 0);
    callers.emplace_back([&] {
      loop(save, [&](int i) {
        auto r = call(dw::scope::kFull, "cad_save", {{"path", "sub/saved-" + std::to_string(i) + ".dxf"}});
        if (!r || r->value("isError", false)) {
          save.refused++;
          return;
        }
        saveOK[i] = 1;
      });
    });
    callers.emplace_back([&] {
      loop(dl, [&](int) {
        auto r = call(dw::scope::kFull, "job_file_link", {{"file", "sub/plate.dxf"}});
        if (!r || r->value("isError", false)) {
          dl.refused++;
          return;
        }
        auto report = dw::parseJSON(textOf(*r));
        if (!report || !report->contains("url")) {
          dl.refused++;
          return;
        }
        std::string url = (*report)["url"];
        dw::httpRequest req;
        req.method = "GET";
        req.path = url.substr(url.find("/dl/"));
        dw::httpResponse resp;
        dw::download(links, fence, log, req, resp);
        if (resp.status != 200) {
          dl.refused++;
          return;
        }
        if (dw::bodyBytes(resp).value_or("") == kOutside) dl.crossed++;
      });
    });
    for (std::thread& t : callers) t.join();
    stop = true;
    flipper.join();
    if (fs::is_symlink(sub, ec)) fs::remove(sub, ec);
    if (fs::exists(parked, ec)) fs::rename(parked, sub, ec);

    for (int i = 0; i < save.calls; i++) {
      if (!fs::exists(outside / ("saved-" + std::to_string(i) + ".dxf"), ec)) continue;
      save.crossed++;
      save.crossedOK += saveOK[i];
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    printf("fence_race: %.2f s (at most %d), %d flips of the job subfolder, %d renames held off by the gateway\n", took,
           seconds, flips.load(), blocked.load());
    printf("%-15s %6s %8s %8s\n", "tool", "calls", "refused", "crossed");
    for (const tally* t : {&inspect, &open, &save, &dl}) {
      printf("%-15s %6d %8d %8d", t->tool, t->calls, t->refused, t->crossed);
      if (t == &save) printf("   (%d of them answered as a success)", t->crossedOK);
      printf("\n");
    }
    pool.stop("j");
  }
  fs::remove_all(top, ec);
  return 0;
}
