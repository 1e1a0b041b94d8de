// The wall clock's reading and local time stamps in the gateway's forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace dw {

using wallClock = std::chrono::system_clock;

// Whole seconds since 1970-01-01 UTC.
int64_t unixNow();

// RFC 3339 in local time with a numeric offset ("Z" at zero offset). With fraction, the seconds carry up to nine
// digits with trailing zeros removed and no point when the fraction is zero.
std::string rfc3339(wallClock::time_point t, bool fraction = false);
// "YYYYMMDD" of the local date.
std::string localDate(wallClock::time_point t);
// "YYYY/MM/DD HH:MM:SS" in local time, for fatal lines.
std::string localDateTime(wallClock::time_point t);
// "YYYYMMDD-HHMMSS" in local time, for file names.
std::string localFileStamp(wallClock::time_point t);

}  // namespace dw
