#include "tools/job_tools.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "base/tool_result.h"
#include "base/version.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "platform/files.h"
#include "platform/system_facts.h"
#include "tools/inventory.h"
#include "tools/job_dirs.h"
#include "tools/job_record.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

bool publishable(const fileInfo& f) {
  if (f.Name == "job.json" || f.Name == "manifest.json") return false;
  return !lowerASCII(f.Name).ends_with(".bak");
}

// A job.json that a link leads out of the work root, or one with other names, is no record of the job: it counts as
// one that cannot be read.
jobRead readJobInside(const rootFence& fence, const fs::path& folder) {
  auto real = fence.inside(folder / "job.json");
  if (!real || hardLinked(*real)) return jobRead{{}, error::plain("job.json lies outside the work root")};
  return readJob(folder);
}

}  // namespace

result<json> jobOpen(toolDeps& d, const std::string& job, const std::string& title) {
  auto dir = jobDir(d.cfg, job);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = makeDirs(*dir); !made) return std::unexpected(made.error());
  // A folder that is a link out of the work root is refused, as the other job tools refuse it, but with its cause:
  // their "call job_open first" would send the caller back here.
  bool folder = false;
  if (!d.fence.inside(*dir, &folder)) return fail("job folder " + quote(job) + " leads out of the work root");
  if (!folder) return fail("job folder " + quote(job) + " is not a folder");
  jobInfo rec;
  {
    auto lock = lockJob(job);
    jobRead stored = readJobInside(d.fence, *dir);
    if (stored.err) {
      rec.Job = job;
      rec.Title = title;
      rec.Status = "open";
      rec.Created = rfc3339(wallClock::now());
    } else {
      rec = std::move(stored.record);
      if (!title.empty()) rec.Title = title;
    }
    if (auto wrote = writeJob(*dir, rec, tempDir(d.cfg)); !wrote) return std::unexpected(wrote.error());
  }
  auto ref = d.cad.session(job, *dir);
  if (!ref) return std::unexpected(ref.error());
  ojson report = ojson::object();
  report["cad_session"] = ref->started ? kSessionStarted : kSessionRunning;
  report["files"] = filesJSON(listFiles(*dir, d.fence));
  report["folder"] = utf8Of(*dir);
  report["job"] = job;
  report["status"] = rec.Status;
  report["title"] = rec.Title;
  return toolJSON(report);
}

result<json> jobClose(toolDeps& d, const std::string& job) {
  if (auto dir = jobDir(d.cfg, job); !dir) return std::unexpected(dir.error());
  return textResult(d.cad.stop(job) ? kSessionStopped : kNoSession);
}

result<json> jobsList(toolDeps& d, const std::string& status) {
  fs::path root = pathOf(d.cfg.WorkRoot);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail("open " + d.cfg.WorkRoot + ": " + ec.message());
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; it != end;) {
    std::string name = utf8Of(it->path().filename());
    std::error_code typeErr;
    if (!name.starts_with("_") && it->is_directory(typeErr) && !typeErr && d.fence.inside(it->path())) {
      folders.push_back(it->path());
    }
    it.increment(ec);
    if (ec) return fail("open " + d.cfg.WorkRoot + ": " + ec.message());
  }
  std::vector<jobInfo> jobs;
  for (const fs::path& folder : folders) {
    jobRead r = readJobInside(d.fence, folder);
    if (r.err) continue;
    if (!status.empty() && r.record.Status != status) continue;
    jobs.push_back(std::move(r.record));
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const jobInfo& a, const jobInfo& b) { return a.Created > b.Created; });
  if (jobs.size() > kJobsCap) jobs.resize(kJobsCap);
  ojson report = ojson::object();
  report["count"] = jobs.size();
  if (jobs.empty()) {
    report["jobs"] = nullptr;
  } else {
    ojson list = ojson::array();
    for (const jobInfo& j : jobs) list.push_back(jobJSON(j));
    report["jobs"] = std::move(list);
  }
  return toolJSON(report);
}

result<json> jobFiles(toolDeps& d, const std::string& job) {
  auto dir = openJobDir(d.cfg, d.fence, job);
  if (!dir) return std::unexpected(dir.error());
  ojson report = ojson::object();
  report["files"] = filesJSON(listFiles(*dir, d.fence));
  report["folder"] = utf8Of(*dir);
  report["job"] = job;
  return toolJSON(report);
}

result<json> jobPublish(toolDeps& d, const std::string& job, const std::string& summary) {
  auto dir = openJobDir(d.cfg, d.fence, job);
  if (!dir) return std::unexpected(dir.error());
  if (summary.empty()) return failParam(kSummaryRequired);
  std::string began = rfc3339(wallClock::now());
  std::vector<fileInfo> files = listFiles(*dir, d.fence);
  std::erase_if(files, [](const fileInfo& f) { return !publishable(f); });
  if (files.empty()) return fail(kNothingToPublish);
  std::string version = d.version.draftmillVersion(context::background());
  std::string host = hostName();

  // The record is read and both files are written under the job's lock, so a job_open in between cannot undo
  // the publish and two publishes cannot mix their manifests and records.
  auto lock = lockJob(job);
  jobInfo rec = readJobInside(d.fence, *dir).record;
  if (rec.Job.empty()) {
    rec = jobInfo{};
    rec.Job = job;
    rec.Created = began;
  }
  std::string publishedAt = rfc3339(wallClock::now());
  ojson manifest = ojson::object();
  manifest["draftmill"] = version;
  manifest["files"] = filesJSON(files);
  manifest["gateway_version"] = kVersion;
  manifest["host"] = host;
  manifest["job"] = job;
  manifest["published_at"] = publishedAt;
  manifest["summary"] = summary;
  manifest["title"] = rec.Title;
  std::string text = writeJSON(manifest, true);
  if (auto wrote = replaceFile(*dir / "manifest.json", text, tempDir(d.cfg)); !wrote) {
    return std::unexpected(wrote.error());
  }
  rec.Status = "published";
  rec.PublishedAt = publishedAt;
  rec.Files = int64_t(files.size());
  (void)writeJob(*dir, rec, tempDir(d.cfg));
  return textResult(std::move(text));
}

result<json> jobManifest(toolDeps& d, const std::string& job) {
  auto dir = openJobDir(d.cfg, d.fence, job);
  if (!dir) return std::unexpected(dir.error());
  // A manifest.json that a link leads out of the work root, or one with other names, is none of the job's.
  uint64_t names = 0;
  auto text = readInside(d.fence, *dir / "manifest.json", &names);
  if (!text || names != 1) return fail(kNotPublished);
  return textResult(std::move(*text));
}

}  // namespace dw
