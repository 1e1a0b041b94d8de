// Windows PowerShell: the one way the gateway runs PowerShell code, and the `win_powershell` tool.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/process.h"

namespace dw {

// Stands in front of every script: no progress records, UTF-8 console output. 142 bytes.
inline constexpr std::string_view kPSPreamble =
    "$ProgressPreference='SilentlyContinue'; [Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
    "$OutputEncoding=[System.Text.Encoding]::UTF8;\n";

// The preamble and script as UTF-16LE code units without a byte-order mark (bytes that are not valid UTF-8 become
// U+FFFD, code points above U+FFFF surrogate pairs), in standard Base64 with padding.
std::string encodeCommand(const std::string& script);

// "powershell.exe" (found through the search path) with -NoProfile -NonInteractive -ExecutionPolicy Bypass
// -EncodedCommand <encodeCommand(script)>, hidden, standard input on the null device. Not started: the caller sets
// the working folder and where output goes, and binds the context by running it through run().
spawnOptions encodedPS(const std::string& script);

// `win_powershell`: runs script in cfg.WorkRoot under a deadline of seconds from ctx and reports the exit code,
// the running time and the last 32000 bytes of the merged output. Fails with the paramError "script is required"
// for a blank script, with the paramError "script is too long: ..." for a script whose command line would pass
// the 32766 characters that Windows takes (about 12,100 characters of script), and with the start error when
// powershell.exe cannot be started.
result<json> winPowerShell(const config& cfg, const context& ctx, const std::string& script, double seconds);

}  // namespace dw
