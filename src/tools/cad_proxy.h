// The CAD tool proxy: the CAD application's own tools offered as "cad_<name>" in scope full, and each call
// forwarded to the job's session after its file path is confined to the job folder. Holds no state or lock of
// its own; a call takes the catalog lock, the pool lock and the session's call lock one after the other.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/deps.h"

namespace dw {

inline constexpr const char* kCadSuffix = " [Windows CAD workstation, job session]";
inline constexpr const char* kRestartNote =
    "Note: this job's Draftmill session was (re)started for this call, so it began from an empty drawing. Reopen "
    "your saved file with cad_open if you were continuing earlier work.";
inline constexpr const char* kBadSaveExtension = "save to .dxf, .dwg, .pdf, .png or .svg";
inline constexpr std::chrono::seconds kScriptTimeout{600};
inline constexpr std::chrono::seconds kCadTimeout{180};

// The catalog's tools as definitions ("cad_" name, description with kCadSuffix, input schema with the shared
// job property first in "required"), without "screenshot", "ui_*" and unnamed entries. When the catalog cannot
// be had, writes the event "catalog_error" and gives an empty list.
std::vector<json> cadTools(toolDeps& d);
// The definition cadTools makes of one catalog entry that has a name; the entry itself is not changed. A "job"
// already in the entry's "required" is kept once, first. The catalog's tools that the instructions name
// (inspect_drawing, query_entities, render, save, command_line, execute, script) get a "title" and "annotations"
// of the gateway's own, whatever the entry says; every other definition has neither, as the entry's own are not
// carried over.
json cadDefinition(const json& entry);

// Forwards the CAD tool name (without "cad_") with args minus "job" to the job's session, under a deadline of
// kScriptTimeout for "script" and kCadTimeout otherwise, derived from ctx. Errors, in the order checked: those
// of openJobDir; paramError "unknown tool %q" for a name the catalog lacks (or no catalog); fencedFile::open's for
// the "path" of "open" and of a "save" that has one; kBadSaveExtension; kPathOutside for a save to a file with more
// than one name (fencedFile::otherNames); then the pool's and the session's; and last,
// for an answer that is no tool error, kPathOutside when the folder of the path was swapped for a link while the
// CAD tool ran (fencedFile::readInside, or wroteInside for "save"). The CAD tool is given the path's real path,
// its folder held for the length of the call. When the
// session was started for this call, kRestartNote leads the result's content, except for "new_drawing" and
// "open"; a null result is given as null.
result<json> cadCall(toolDeps& d, const context& ctx, const std::string& name, const json& args);

}  // namespace dw
