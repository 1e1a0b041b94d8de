#include "base/time.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace dw {
namespace {

// std::localtime and std::gmtime share static storage on some C libraries; this lock keeps them whole.
std::mutex tmMu;

struct broken {
  std::tm local{};
  long offsetSeconds = 0;
};

long daysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

long secondsOf(const std::tm& t) {
  return daysFromCivil(t.tm_year + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) * 86400 + t.tm_hour * 3600 +
         t.tm_min * 60 + t.tm_sec;
}

broken breakDown(std::time_t secs) {
  // Events come many to the second: each thread keeps its last answer, so the shared lock (and glibc's look at
  // the zone file in localtime) is met about once a second per thread, not once per event.
  thread_local bool cached = false;
  thread_local std::time_t lastSecs = 0;
  thread_local broken last;
  if (cached && secs == lastSecs) return last;
  broken b;
  std::lock_guard lock(tmMu);
  if (std::tm* l = std::localtime(&secs)) b.local = *l;
  std::tm utc{};
  if (std::tm* g = std::gmtime(&secs)) utc = *g;
  b.offsetSeconds = secondsOf(b.local) - secondsOf(utc);
  cached = true;
  lastSecs = secs;
  last = b;
  return b;
}

}  // namespace

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(wallClock::now().time_since_epoch()).count();
}

std::string rfc3339(wallClock::time_point t, bool fraction) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  long nanos = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  broken b = breakDown(std::time_t(secs.count()));
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", b.local.tm_year + 1900, b.local.tm_mon + 1,
                   b.local.tm_mday, b.local.tm_hour, b.local.tm_min, b.local.tm_sec);
  std::string out(buf, size_t(n));
  if (fraction && nanos > 0) {
    snprintf(buf, sizeof buf, ".%09ld", nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (b.offsetSeconds == 0) {
    out += "Z";
  } else {
    long off = b.offsetSeconds < 0 ? -b.offsetSeconds : b.offsetSeconds;
    snprintf(buf, sizeof buf, "%c%02ld:%02ld", b.offsetSeconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

std::string localDate(wallClock::time_point t) {
  broken b = breakDown(wallClock::to_time_t(t));
  char buf[32];
  snprintf(buf, sizeof buf, "%04d%02d%02d", b.local.tm_year + 1900, b.local.tm_mon + 1, b.local.tm_mday);
  return buf;
}

std::string localDateTime(wallClock::time_point t) {
  broken b = breakDown(wallClock::to_time_t(t));
  char buf[48];
  snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", b.local.tm_year + 1900, b.local.tm_mon + 1,
           b.local.tm_mday, b.local.tm_hour, b.local.tm_min, b.local.tm_sec);
  return buf;
}

std::string localFileStamp(wallClock::time_point t) {
  broken b = breakDown(wallClock::to_time_t(t));
  char buf[48];
  snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", b.local.tm_year + 1900, b.local.tm_mon + 1, b.local.tm_mday,
           b.local.tm_hour, b.local.tm_min, b.local.tm_sec);
  return buf;
}

}  // namespace dw
