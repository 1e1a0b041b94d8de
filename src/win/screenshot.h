// `win_screenshot`: the whole virtual desktop as a PNG, captured by a PowerShell script.
#pragma once

#include <string>

#include "base/config.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace dw {

// Captures the desktop, scaled down to maxWidth when wider, into "desktop-YYYYMMDD-HHMMSS.png" in the shots folder
// of cfg.LogDir (the file stays) under a deadline of 60 s from ctx. A failed capture is an error result naming
// the failure and the last 2000 bytes of output; a saved file that cannot be read back fails with the read error.
// Success: the text item "Desktop <size>, saved as <path>" and the image item.
result<json> winScreenshot(const config& cfg, const context& ctx, int maxWidth);

// The capture script for maxWidth and path. The path stands in a single-quoted PowerShell string, so each quote
// character PowerShell takes for an apostrophe (' and U+2018 to U+201B) is doubled.
std::string screenshotScript(int maxWidth, const std::string& path);

}  // namespace dw
