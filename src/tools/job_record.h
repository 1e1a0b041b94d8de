// The job record, job.json in a job folder, and the per-job lock that keeps its read-modify-write cycles and
// the manifest's writes from overlapping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace dw {

struct jobInfo {
  std::string Job;
  std::string Title;
  std::string Status;       // "open" or "published"
  std::string Created;      // RFC 3339, local time
  std::string PublishedAt;  // written only when not empty
  int64_t Files = 0;        // written only when not 0
};

// The record in its file form: "job", "title", "status", "created", then "published_at" and "files" when set.
ojson jobJSON(const jobInfo& j);
// jobJSON written as job.json is: two-space indent, no final newline.
std::string jobText(const jobInfo& j);

// What readJob found. With err set, callers treat the record as absent unless they say otherwise: after a
// decoding error it still holds every member that had the right type.
struct jobRead {
  jobInfo record;
  std::optional<error> err;
};
// Reads folder/job.json. A file that cannot be read or is not JSON gives an empty record and the error.
jobRead readJob(const std::filesystem::path& folder);
// Replaces folder/job.json with jobText(j) as one step, through a temporary in tmpDir.
result<void> writeJob(const std::filesystem::path& folder, const jobInfo& j, const std::filesystem::path& tmpDir);

// The process-wide lock of one job, for each read-modify-write of job.json and each manifest write. Ids that
// name one folder on Windows share a lock on every platform: they differ only in letter case or trailing dots.
std::unique_lock<std::mutex> lockJob(std::string_view job);

}  // namespace dw
