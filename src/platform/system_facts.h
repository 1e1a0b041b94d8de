// Facts about the workstation, from the platform's own calls.
#pragma once

#include <cstdint>
#include <string>

namespace dw {

std::string hostName();   // empty when it cannot be had
std::string userName();   // the account name of the gateway's user; empty on failure
uint64_t uptimeMillis();  // milliseconds since the system started
uint32_t sessionId();     // the gateway's session id; 0 when it cannot be had (on Linux: 0 without a display)
int64_t processId();
// Free space in GiB that the gateway's user may still use on the volume holding path; -1 on failure or when path
// holds a NUL character.
double diskFreeGB(const std::string& path);
// The root of the system drive: "C:\\" on Windows, "/" elsewhere.
std::string systemDriveRoot();

}  // namespace dw
