// Download throughput of one large job file through "/dl/" links of the built gateway, side by side
// with the same file served by a private nginx instance, both over loopback to curl writing to
// /dev/null with a warm page cache; and the gateway's peak resident memory. Prints figures, asserts
// nothing.
//
//   bench_download [gateway-exe [stand-in-cad]]
//   env: DW_BENCH_BYTES (default 1073741824), DW_BENCH_ROUNDS (5), DW_BENCH_DIR (parent of the
//   temporary folder,
//        default the system's), DW_BENCH_NGINX (/usr/sbin/nginx), DW_BENCH_CURL (curl),
//        DW_BENCH_STALLED (200 downloads that stop reading, before the rounds; 0 for none)
//
// Each round makes a new link and downloads it 5 times, then fetches the file 5 times from nginx
// (once with sendfile off, nginx's built-in default, and once with sendfile on, as distributions
// configure it); the order of the servers alternates between rounds.
#ifndef _WIN32

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "platform/process.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::perror("free port");
    std::exit(1);
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Pseudo-random bytes (xorshift64*), so that nothing along the way can shortcut repeated or zero
// pages.
void writeData(const fs::path& p, int64_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t done = 0; done < bytes;) {
    for (uint64_t& w : block) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      w = x * 0x2545F4914F6CDD1Dull;
    }
    int64_t n = std::min<int64_t>(bytes - done, int64_t(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
}

runResult curl(const std::string& exe, std::vector<std::string> args) {
  spawnOptions o;
  o.argv = {exe, "-sS"};
  for (std::string& a : args) o.argv.push_back(std::move(a));
  o.err = output::kMerged;
  return run(o, context::background().withTimeout(std::chrono::minutes(5)));
}

// Seconds for one download to /dev/null, or -1 with the reason printed.
double timedGet(const std::string& curlExe, const std::string& url, int64_t bytes) {
  runResult r = curl(curlExe, {"-o", "/dev/null", "-w", "%{http_code} %{size_download} %{time_total}", url});
  int code = 0;
  long long got = 0;
  double secs = -1;
  if (!r.ok() || std::sscanf(r.out.c_str(), "%d %lld %lf", &code, &got, &secs) != 3 || code != 200 || got != bytes) {
    std::printf("  download of %s failed: %s %s\n", url.c_str(), r.failure.c_str(), r.out.c_str());
    return -1;
  }
  return secs;
}

std::string procStatus(int64_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::string(trimSpace(line.substr(std::string(key).size())));
  }
  return "n/a";
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int64_t residentKB(int64_t pid) { return std::atoll(procStatus(pid, "VmRSS:").c_str()); }

// Opens n downloads that send their request and never read, and reports the gateway's resident memory with them
// held, once it stops growing, against before; then how long /healthz takes meanwhile. Each link serves 5.
void stalledDownloads(int n, int port, int64_t pid, const std::function<std::string()>& newLink,
                      const std::string& curlExe) {
  int64_t idle = residentKB(pid);
  std::vector<int> socks;
  std::string url;
  for (int i = 0; i < n; i++) {
    if (i % 5 == 0) url = newLink();
    size_t at = url.find("/dl/");
    if (at == std::string::npos) return;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("stalled download");
      break;
    }
    std::string req = "GET " + url.substr(at) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, req.data(), req.size()) != ssize_t(req.size())) std::perror("stalled download");
    socks.push_back(fd);
  }
  int64_t held = residentKB(pid);
  for (int steady = 0, i = 0; steady < 4 && i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    int64_t now = residentKB(pid);
    steady = now == held ? steady + 1 : 0;
    held = now;
  }
  auto t0 = std::chrono::steady_clock::now();
  bool healthy = curl(curlExe, {"-f", "-o", "/dev/null", "http://127.0.0.1:" + std::to_string(port) + "/healthz"}).ok();
  double healthMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "%zu stalled downloads: resident memory %lld kB before, %lld kB with them held, %+.1f MB   (goal < 40 MB)\n",
      socks.size(), (long long)idle, (long long)held, double(held - idle) / 1024);
  std::printf("  /healthz meanwhile: %s in %.0f ms\n", healthy ? "answered" : "FAILED", healthMs);
  for (int fd : socks) ::close(fd);
}

struct target {
  std::string label;
  std::unique_ptr<child> proc;
  std::vector<double> mbps;
};

std::unique_ptr<child> start(const std::vector<std::string>& argv, const fs::path& errLog) {
  spawnOptions o;
  o.argv = argv;
  o.out = output::kNull;
  o.err = output::kFile;
  o.errFile = errLog;
  auto c = child::spawn(o);
  if (!c) {
    std::printf("cannot start %s: %s\n", argv[0].c_str(), c.error().text().c_str());
    std::exit(1);
  }
  return std::move(*c);
}

bool waitReady(const std::string& curlExe, const std::string& url) {
  for (int i = 0; i < 100; i++) {
    if (curl(curlExe, {"-f", "-o", "/dev/null", url}).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string nginxConf(const fs::path& dir, int port, bool sendfile) {
  std::string d = dir.string();
  return "worker_processes 1;\n"
         "pid " +
         d +
         "/nginx.pid;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  access_log off;\n"
         "  sendfile " +
         std::string(sendfile ? "on" : "off") +
         ";\n"
         "  client_body_temp_path " +
         d +
         "/body;\n"
         "  proxy_temp_path " +
         d +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         d +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         d +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         d +
         "/scgi;\n"
         "  types { application/octet-stream bin; }\n"
         "  server { listen 127.0.0.1:" +
         std::to_string(port) + "; root " + d +
         "/../work/j1; }\n"
         "}\n";
}

int bench(int argc, char** argv) {
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path buildDir = self.parent_path().parent_path();
  std::string gatewayExe = argc > 1 ? argv[1] : envOr("DW_GATEWAY", (buildDir / "deskward").string());
  std::string standin =
      argc > 2 ? argv[2] : envOr("DW_STANDIN_CAD", (buildDir / "standins" / "draftmill-standin").string());
  std::string nginxExe = envOr("DW_BENCH_NGINX", "/usr/sbin/nginx");
  std::string curlExe = envOr("DW_BENCH_CURL", "curl");
  int64_t bytes = std::atoll(envOr("DW_BENCH_BYTES", "1073741824").c_str());
  int rounds = std::atoi(envOr("DW_BENCH_ROUNDS", "5").c_str());
  const int perRound = 5;

  std::string tmpl = (fs::path(envOr("DW_BENCH_DIR", fs::temp_directory_path().string())) / "dw-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = tmpl;
  // nginx's worker runs as an unprivileged user and must reach the file.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::create_directories(root / "work" / "j1");
  fs::create_directories(root / "logs" / "shots");
  fs::create_directories(root / "nginx-off");
  fs::create_directories(root / "nginx-on");
  fs::path file = root / "work" / "j1" / "big.bin";
  std::printf("writing %lld bytes of pseudo-random data to %s\n", (long long)bytes, file.c_str());
  writeData(file, bytes);

  int gwPort = freePort();
  std::string gwBase = "http://127.0.0.1:" + std::to_string(gwPort);
  std::string reviewToken(40, 'r');
  json cfg = {{"listen", "127.0.0.1:" + std::to_string(gwPort)},
              {"public_base", gwBase + "/"},
              {"full_token", std::string(40, 'f')},
              {"review_token", reviewToken},
              {"draftmill_cli", standin},
              {"work_root", (root / "work").string()},
              {"log_dir", (root / "logs").string()},
              {"idle_minutes", 5}};
  writeText(root / "config.json", writeJSON(cfg, true));

  std::vector<target> servers;
  servers.push_back(
      {"gateway", start({gatewayExe, "-config", (root / "config.json").string()}, root / "gateway.err"), {}});
  std::vector<std::string> nginxURLs;
  for (bool sendfile : {false, true}) {
    fs::path dir = root / (sendfile ? "nginx-on" : "nginx-off");
    int port = freePort();
    writeText(dir / "nginx.conf", nginxConf(dir, port, sendfile));
    servers.push_back({sendfile ? "nginx sendfile on" : "nginx sendfile off",
                       start({nginxExe, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                              (dir / "error.log").string(), "-g", "daemon off;"},
                             dir / "stderr.log"),
                       {}});
    nginxURLs.push_back("http://127.0.0.1:" + std::to_string(port) + "/big.bin");
  }
  bool ready =
      waitReady(curlExe, gwBase + "/healthz") && waitReady(curlExe, nginxURLs[0]) && waitReady(curlExe, nginxURLs[1]);
  int64_t gwPid = servers[0].proc->pid();
  std::string baseRSS = procStatus(gwPid, "VmRSS:");

  auto newLink = [&]() -> std::string {
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"job_file_link",)"
                       R"("arguments":{"job":"j1","file":"big.bin"}}})";
    runResult r =
        curl(curlExe, {"-f", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                       "Authorization: Bearer " + reviewToken, "--data-binary", body, gwBase + "/mcp-review"});
    auto answer = parseJSON(r.out);
    if (!r.ok() || !answer) {
      std::printf("  job_file_link failed: %s %s\n", r.failure.c_str(), r.out.c_str());
      return "";
    }
    try {
      auto report = parseJSON((*answer)["result"]["content"][0]["text"].get<std::string>());
      if (report) return (*report)["url"].get<std::string>();
    } catch (const std::exception&) {
    }
    std::printf("  job_file_link answered: %s\n", r.out.c_str());
    return "";
  };

  int stalled = std::atoi(envOr("DW_BENCH_STALLED", "200").c_str());
  if (ready && stalled > 0) stalledDownloads(stalled, gwPort, gwPid, newLink, curlExe);
  if (ready) {
    // Warm the page cache and both servers once, untimed.
    timedGet(curlExe, nginxURLs[0], bytes);
    if (std::string url = newLink(); !url.empty()) timedGet(curlExe, url, bytes);
    for (int round = 0; round < rounds; round++) {
      std::vector<size_t> order = {0, 1, 2};
      if (round % 2) std::reverse(order.begin(), order.end());
      for (size_t s : order) {
        std::string url = s == 0 ? newLink() : nginxURLs[s - 1];
        if (url.empty()) continue;
        for (int i = 0; i < perRound; i++) {
          double secs = timedGet(curlExe, url, bytes);
          if (secs > 0) servers[s].mbps.push_back(double(bytes) / secs / 1e6);
        }
      }
      std::printf("round %d done\n", round + 1);
    }
  } else {
    std::printf("a server did not come up; see %s\n", root.c_str());
  }

  std::printf("\nfile: %lld bytes, %d rounds x %d downloads per server, curl to /dev/null over 127.0.0.1\n",
              (long long)bytes, rounds, perRound);
  for (const target& s : servers) {
    std::printf("%-20s median %8.1f MB/s over %zu downloads", s.label.c_str(), median(s.mbps), s.mbps.size());
    if (!s.mbps.empty()) {
      std::printf("  (min %.1f, max %.1f)", *std::min_element(s.mbps.begin(), s.mbps.end()),
                  *std::max_element(s.mbps.begin(), s.mbps.end()));
    }
    std::printf("\n");
  }
  double gw = median(servers[0].mbps);
  for (size_t s = 1; s < servers.size(); s++) {
    double other = median(servers[s].mbps);
    std::printf("gateway / %-18s %6.1f%%   (goal >= 80%%)\n", servers[s].label.c_str(),
                other > 0 ? 100 * gw / other : 0);
  }
  std::printf("gateway resident memory: before downloads %s, peak (VmHWM) %s   (goal < 20 MB)\n", baseRSS.c_str(),
              procStatus(gwPid, "VmHWM:").c_str());

  // nginx ends its worker on SIGQUIT/SIGTERM; a killed master would leave the worker behind.
  for (size_t s = 1; s < servers.size(); s++) {
    ::kill(pid_t(servers[s].proc->pid()), SIGTERM);
    if (!servers[s].proc->waitUntil(steadyClock::now() + std::chrono::seconds(5))) servers[s].proc->kill();
  }
  servers[0].proc->kill();
  servers[0].proc->wait();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace dw

int main(int argc, char** argv) { return dw::bench(argc, argv); }

#else

#include <cstdio>

// The comparison needs nginx, curl and /proc: it runs on Linux only.
int main() {
  std::puts("bench_download runs on Linux only");
  return 0;
}

#endif
