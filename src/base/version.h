// The gateway's version, as reported by the health report, "initialize", the "start" event, the system report,
// the manifest and the CAD session's clientInfo. The number is written once, in CMake's project() line, which
// passes it as DW_VERSION to every unit that links dw_base; packaging reads the same line.
#pragma once

#ifndef DW_VERSION
#error "DW_VERSION comes from CMake's project() line; link dw_base"
#endif

namespace dw {

inline constexpr const char* kVersion = DW_VERSION;

}  // namespace dw
