// review_inspect and review_render: one short-lived run of the CAD command-line tool on a job file,
// within kReviewTimeout and the request's context, beside (never through) the job's CAD session.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/config.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/deps.h"

namespace dw {

inline constexpr std::chrono::seconds kReviewTimeout{120};
inline constexpr size_t kInspectTail = 30000;
inline constexpr size_t kRenderTail = 4000;

// "info" on the file: a tool result with the merged output (its last kInspectTail bytes behind the
// cut marker when longer), or, marked isError, "draftmill-cli info failed: <failure>\n<output>".
// Errors: those of openJobDir and fencedFile::open, and "no file %q in job %q" for a file with more than one name
// (hardLinked of root_fence), before any child starts; after a run that succeeded, kPathOutside when the file's
// folder was swapped for a link meanwhile (fencedFile::readInside). The tool is given the file's real path.
result<json> reviewInspect(toolDeps& d, const context& ctx, const std::string& job, const std::string& file);

// "convert" to a temporary PNG in <LogDir>/shots, removed before returning whatever the outcome: a
// tool result with "Rendered <file> (<n> bytes PNG)." and the image, or, marked isError,
// "draftmill-cli convert failed: <failure>\n<output tail of kRenderTail>". Errors: those of
// reviewInspect, and the read error of a PNG that the tool did not write.
result<json> reviewRender(toolDeps& d, const context& ctx, const std::string& job, const std::string& file);

// A fresh temporary PNG path: "<LogDir>/shots/review-<nanoseconds since 1970>-<n>.png", where n
// counts the calls of this process, so renders that read the same clock value still get files of
// their own.
std::filesystem::path renderPNGPath(const config& cfg);

}  // namespace dw
