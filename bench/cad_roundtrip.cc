// Sequential tool calls through one CAD session against the bare pipe round trip of the same stand-in, driven
// directly (write a line, read a line). Both run interleaved in rounds, pinned to the same two cores, and the
// medians in microseconds per call are printed with their ratio. Usage: bench_cad_roundtrip [stand-in path]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "base/config.h"
#include "base/context.h"
#include "base/json.h"
#include "base/text.h"
#include "cad/cad_session.h"
#include "platform/process.h"

namespace dw {
namespace {

// Short rounds, so that both sides meet the same machine load.
constexpr int kRounds = 200;
constexpr int kCallsPerRound = 100;

using micros = std::chrono::duration<double, std::micro>;

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// Both sides share the same two cores: the bench's own threads run on the first, each stand-in on the second, so
// that neither side's child lands on the caller's core by chance (a wake-up across cores costs far more than one
// on the same core, which would decide the comparison by placement rather than by code).
struct cores {
  int first = -1, second = -1;
};

cores pickTwoCores() {
  cores c;
#ifdef __linux__
  cpu_set_t have;
  CPU_ZERO(&have);
  if (sched_getaffinity(0, sizeof have, &have) != 0) return c;
  for (int i = 0; i < CPU_SETSIZE; i++) {
    if (!CPU_ISSET(i, &have)) continue;
    if (c.first < 0) {
      c.first = i;
    } else {
      c.second = i;
      break;
    }
  }
  if (c.second < 0) return c;
  cpu_set_t both;
  CPU_ZERO(&both);
  CPU_SET(c.first, &both);
  CPU_SET(c.second, &both);
  if (sched_setaffinity(0, sizeof both, &both) != 0) c.second = -1;
#endif
  return c;
}

void pin(int64_t pid, int cpu) {
#ifdef __linux__
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(static_cast<pid_t>(pid), sizeof one, &one) != 0)
    std::printf("pinning %lld failed\n", (long long)pid);
#else
  (void)pid;
  (void)cpu;
#endif
}

// The stand-in spoken to directly: one request line out, one answer line back.
class rawPipe {
 public:
  static result<rawPipe> start(const std::string& standin, const std::filesystem::path& dir) {
    spawnOptions o;
    o.argv = {standin, "mcp"};
    o.workDir = dir;
    o.in = input::kPipe;
    o.out = output::kPipe;
    o.err = output::kNull;
    auto c = child::spawn(o);
    if (!c) return std::unexpected(c.error());
    rawPipe p(std::move(*c));
    auto init = p.roundTrip(
        "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":{"
        "\"name\":\"bench\",\"version\":\"0\"},\"protocolVersion\":\"2025-06-18\"}}\n");
    if (!init) return std::unexpected(init.error());
    if (auto w = p.c_->writeIn("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"); !w) {
      return std::unexpected(w.error());
    }
    return p;
  }

  result<std::string> roundTrip(const std::string& line) {
    if (auto w = c_->writeIn(line); !w) return std::unexpected(w.error());
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      char chunk[64 * 1024];
      auto got = c_->readOut(chunk, sizeof chunk);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return fail("the stand-in ended");
      buf_.append(chunk, *got);
    }
  }

  void stop() {
    c_->closeIn();
    c_->wait();
  }
  int64_t pid() const { return c_->pid(); }

 private:
  explicit rawPipe(std::unique_ptr<child> c) : c_(std::move(c)) {}
  std::unique_ptr<child> c_;
  std::string buf_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int runBench(int argc, char** argv) {
  std::filesystem::path self = std::filesystem::absolute(argv[0]);
  std::string standin = argc > 1 ? argv[1]
                                 : utf8Of(self.parent_path().parent_path() / "standins" /
                                          pathOf(std::string("draftmill-standin") +
#ifdef _WIN32
                                                 ".exe"
#else
                                                 ""
#endif
                                                 ));
  // The children run in another folder.
  standin = utf8Of(std::filesystem::absolute(pathOf(standin)));
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  cores cpu = pickTwoCores();

  std::filesystem::path dir = std::filesystem::temp_directory_path() / "deskward-bench-cad";
  std::filesystem::create_directories(dir);
  config cfg;
  cfg.DraftmillCLI = standin;
  cfg.WorkRoot = utf8Of(dir);
  cfg.LogDir = utf8Of(dir);
  cfg.IdleMinutes = 240;

  auto session = cadSession::startCad("bench", dir, cfg);
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().text().c_str());
    return 1;
  }
  auto raw = rawPipe::start(standin, dir);
  if (!raw) {
    std::fprintf(stderr, "raw pipe: %s\n", raw.error().text().c_str());
    return 1;
  }

  if (cpu.second >= 0) {
    pin((*session)->pid(), cpu.second);
    pin(raw->pid(), cpu.second);
    pin(0, cpu.first);
    std::printf("bench on cpu %d, both stand-ins on cpu %d\n", cpu.first, cpu.second);
  } else {
    std::printf("not pinned (Linux with two cores only)\n");
  }

  const json args = {{"x", 1}};
  const context ctx = context::background();
  std::vector<double> viaSession, viaPipe;
  viaSession.reserve(kRounds * kCallsPerRound);
  viaPipe.reserve(kRounds * kCallsPerRound);
  std::vector<double> roundRatios;
  int64_t id = 1;
  for (int round = 0; round < kRounds; round++) {
    size_t s0 = viaSession.size(), p0 = viaPipe.size();
    for (int i = 0; i < kCallsPerRound; i++) {
      auto t0 = steadyClock::now();
      auto got = (*session)->callTool(ctx, "echo", args);
      auto t1 = steadyClock::now();
      if (!got) {
        std::fprintf(stderr, "session call: %s\n", got.error().text().c_str());
        return 1;
      }
      viaSession.push_back(micros(t1 - t0).count());
    }
    for (int i = 0; i < kCallsPerRound; i++) {
      std::string line = "{\"id\":" + std::to_string(++id) +
                         ",\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"x\":1},"
                         "\"name\":\"echo\"}}\n";
      auto t0 = steadyClock::now();
      auto got = raw->roundTrip(line);
      auto t1 = steadyClock::now();
      if (!got) {
        std::fprintf(stderr, "raw call: %s\n", got.error().text().c_str());
        return 1;
      }
      viaPipe.push_back(micros(t1 - t0).count());
    }
    roundRatios.push_back(median({viaSession.begin() + s0, viaSession.end()}) /
                          median({viaPipe.begin() + p0, viaPipe.end()}));
  }
  (*session)->kill();
  raw->stop();

  double ms = median(viaSession), mp = median(viaPipe);
  std::printf("calls: %zu through the session, %zu over the raw pipe, %d rounds\n", viaSession.size(), viaPipe.size(),
              kRounds);
  std::printf("session  median %.1f us/call  p90 %.1f us\n", ms, percentile(viaSession, 0.9));
  std::printf("raw pipe median %.1f us/call  p90 %.1f us\n", mp, percentile(viaPipe, 0.9));
  std::printf("ratio session/raw %.2f (goal <= 1.5); median of the per-round ratios %.2f\n", ms / mp,
              median(roundRatios));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace dw

int main(int argc, char** argv) { return dw::runBench(argc, argv); }
