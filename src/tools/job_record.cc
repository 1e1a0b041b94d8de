/*
 * Converts the job record between jobInfo and job.json and hands out one mutex per job. Writing
 * goes from jobJSON through jobText to replaceFile; reading decodes the text straight into the
 * record. Neither readJob nor writeJob takes the lock, so a caller that changes a record must hold
 * lockJob from before the read until after the write.
 */
#include "tools/job_record.h"

#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"

namespace dw {

ojson jobJSON(const jobInfo& j) {
  ojson o = ojson::object();
  o["job"] = j.Job;
  o["title"] = j.Title;
  o["status"] = j.Status;
  o["created"] = j.Created;
  if (!j.PublishedAt.empty()) o["published_at"] = j.PublishedAt;
  if (j.Files != 0) o["files"] = j.Files;
  return o;
}

std::string jobText(const jobInfo& j) { return writeJSON(jobJSON(j), true); }

jobRead readJob(const std::filesystem::path& folder) {
  jobRead r;
  auto text = readFileText(folder / "job.json");
  if (!text) {
    r.err = text.error();
    return r;
  }
  // Pairs each key with the member it fills. Decoding writes directly into r.record, so what was
  // decoded stays there even when err is set.
  const field fields[] = {
      {"job", &r.record.Job},
      {"title", &r.record.Title},
      {"status", &r.record.Status},
      {"created", &r.record.Created},
      {"published_at", &r.record.PublishedAt},
      {"files", &r.record.Files},
  };
  if (auto decoded = decodeRecord(*text, fields); !decoded) r.err = decoded.error();
  return r;
}

result<void> writeJob(const std::filesystem::path& folder, const jobInfo& j, const std::filesystem::path& tmpDir) {
  return replaceFile(folder / "job.json", jobText(j), tmpDir);
}

// tableMu covers only the lookup and is released before the job's own mutex is taken, so waiting
// for a busy job does not hold up the others. The mutex is not recursive: a thread that holds a
// job's lock must not ask for it again.
std::unique_lock<std::mutex> lockJob(std::string_view job) {
  static std::mutex tableMu;
  // Entries are never removed: one small mutex per job id the process has seen.
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  std::mutex* m;
  {
    std::lock_guard lock(tableMu);
    // Where those ids are two folders (POSIX), sharing a lock only serialises a little more.
    auto& slot = table[nameKey(pathFlavor::kWindows, job)];
    if (!slot) slot = std::make_unique<std::mutex>();
    // Stays valid after the table is unlocked, because the mutex lives on the heap and its entry
    // is never removed.
    m = slot.get();
  }
  return std::unique_lock(*m);
}

}  // namespace dw
