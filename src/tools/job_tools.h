// The job tools: job_open, job_close, jobs_list, job_files, job_publish and job_manifest. Each takes its
// arguments already trimmed by the router and gives a tool result or an error: a paramError for bad arguments,
// a plain error otherwise. A refused call changes nothing on disk. Nothing is read or listed through a link
// that leads out of the work root: a job folder that is such a link is refused with the text of openJobDir (by
// job_open with "job folder %q leads out of the work root"), and a job.json, manifest.json or listed file that is such
// a link counts as absent.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "tools/deps.h"

namespace dw {

inline constexpr const char* kSessionStarted = "started (empty drawing)";
inline constexpr const char* kSessionRunning = "running (drawing kept)";
inline constexpr const char* kSessionStopped = "Draftmill session stopped; the job's files stay.";
inline constexpr const char* kNoSession = "No Draftmill session was running for this job.";
inline constexpr const char* kSummaryRequired = "summary is required";
inline constexpr const char* kNothingToPublish = "the job folder has no files to publish; save the drawings first";
inline constexpr const char* kNotPublished = "the job is not published yet (no manifest.json)";
inline constexpr size_t kJobsCap = 200;

// Creates or reopens the job folder, writes job.json (a new record, or the stored one with a non-empty title
// replacing its title) and makes sure the job has a CAD session. Reports cad_session, files, folder, job,
// status and title. When the session cannot be started the folder and job.json stay and the error is returned.
result<json> jobOpen(toolDeps& d, const std::string& job, const std::string& title);
// Stops the job's CAD session, if any; the folder need not exist and the record is not touched.
result<json> jobClose(toolDeps& d, const std::string& job);
// The readable job records under the work root, newest "created" first, at most kJobsCap, optionally only
// those whose status equals the filter: count and jobs (null when none).
result<json> jobsList(toolDeps& d, const std::string& status);
// The inventory of the job folder: files (null when none), folder, job.
result<json> jobFiles(toolDeps& d, const std::string& job);
// Writes manifest.json from the job's files (without job.json, manifest.json and *.bak at the top) and the
// summary, then marks the record published; gives the manifest's text. A failed manifest write leaves the
// record unchanged; a failed record write is ignored.
result<json> jobPublish(toolDeps& d, const std::string& job, const std::string& summary);
// manifest.json as it lies on disk.
result<json> jobManifest(toolDeps& d, const std::string& job);

}  // namespace dw
