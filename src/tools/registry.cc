#include "tools/registry.h"

#include <algorithm>

#include "base/text.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "tools/cad_proxy.h"
#include "tools/download_links.h"
#include "tools/job_tools.h"
#include "tools/review_tools.h"
#include "tools/tool_schemas.h"
#include "win/powershell.h"
#include "win/screenshot.h"
#include "win/start_app.h"
#include "win/system_info.h"

namespace dw {
namespace {

json prop(const char* type, const char* description) { return json{{"type", type}, {"description", description}}; }

json fileArgProperty() { return prop("string", "File name inside the job folder, e.g. \"plate.dxf\"."); }

json schema(json properties, std::vector<std::string> required) {
  json s{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) s["required"] = required;
  return s;
}

json tool(const char* name, const char* description, json inputSchema) {
  return json{{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

}  // namespace

const char* scopeName(scope s) { return s == scope::kReview ? "review" : "full"; }

std::vector<json> reviewTools() {
  return {
      tool("jobs_list",
           "List jobs on the Windows CAD workstation, newest first, with status (open/published), title and file "
           "count.",
           schema({{"status", prop("string", "Optional filter: open or published.")}}, {})),
      tool("job_manifest", "The published manifest of a job: summary, files with size and SHA-256, Draftmill version.",
           schema({{"job", jobProperty()}}, {"job"})),
      tool("job_files", "Files in a job folder with size, modification time and SHA-256.",
           schema({{"job", jobProperty()}}, {"job"})),
      tool("job_file_link",
           "A one-time HTTP URL (30 minutes, up to 5 downloads) for a job file, to fetch it with curl on your own "
           "computer.",
           schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"})),
      tool("review_inspect",
           "Read a DXF/DWG in the job folder with the Draftmill CLI (`info`): entity counts, layers, extents, "
           "units, read notes.",
           schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"})),
      tool("review_render", "Render a DXF/DWG in the job folder to a PNG image (white background) to look at it.",
           schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"})),
  };
}

std::vector<json> fullOnlyTools() {
  return {
      tool("job_open",
           "Create or reopen a job folder on the Windows CAD workstation and start its own headless Draftmill "
           "session (empty drawing). Call this first.",
           schema({{"job", jobProperty()}, {"title", prop("string", "Short description of the job.")}}, {"job"})),
      tool("job_publish",
           "Finish a job: write manifest.json with every file's size and SHA-256 and your summary, and mark the job "
           "published.",
           schema({{"job", jobProperty()}, {"summary", prop("string", "What was drawn and checked, in a few lines.")}},
                  {"job", "summary"})),
      tool("job_close", "Stop the job's Draftmill session (unsaved changes are lost). Files stay.",
           schema({{"job", jobProperty()}}, {"job"})),
      tool("win_powershell",
           "Run a PowerShell script on the Windows workstation as the desktop user (UTF-8 output, working folder "
           "C:\\ZEM\\work). Returns exit code and output (last 32 KB).",
           schema({{"script", prop("string", "PowerShell code.")},
                   {"timeout_seconds", prop("number", "1-1800, default 120.")}},
                  {"script"})),
      tool("win_screenshot", "Capture the Windows desktop as a PNG image.",
           schema({{"max_width", prop("number", "Scale down to this width, 320-2560, default 1280.")}}, {})),
      tool("win_start_app",
           "Start a program on the Windows desktop without waiting for it (for example the Draftmill desktop app).",
           schema({{"path", prop("string", "Full path of the program.")},
                   {"args", json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Arguments."}}}},
                  {"path"})),
      tool("win_system_info",
           "The workstation's host name, user, uptime, free disk space, Draftmill and gateway versions, and active "
           "CAD sessions.",
           schema(json::object(), {})),
  };
}

json toolList(toolDeps& d, scope sc) {
  json list = json::array();
  if (sc != scope::kReview) {
    for (json& t : fullOnlyTools()) list.push_back(std::move(t));
    for (json& t : cadTools(d)) list.push_back(std::move(t));
  }
  for (json& t : reviewTools()) list.push_back(std::move(t));
  return list;
}

std::string stringArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  return std::string(trimSpace(it->get_ref<const std::string&>()));
}

double numberArg(const json& args, const char* key, double fallback) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

double timeoutArg(const json& args) { return std::clamp(numberArg(args, "timeout_seconds", 120), 1.0, 1800.0); }

int maxWidthArg(const json& args) { return int(std::clamp(numberArg(args, "max_width", 1280), 320.0, 2560.0)); }

result<json> callTool(toolDeps& d, const context& ctx, scope sc, const std::string& name, const json& args) {
  if (sc == scope::kReview) {
    auto review = reviewTools();
    bool known = std::any_of(review.begin(), review.end(), [&](const json& t) { return t["name"] == name; });
    if (!known) return failParam("unknown tool " + quote(name));
  }
  auto job = [&] { return stringArg(args, "job"); };
  auto file = [&] { return stringArg(args, "file"); };
  if (name == "job_open") return jobOpen(d, job(), stringArg(args, "title"));
  if (name == "job_close") return jobClose(d, job());
  if (name == "jobs_list") return jobsList(d, stringArg(args, "status"));
  if (name == "job_files") return jobFiles(d, job());
  if (name == "job_publish") return jobPublish(d, job(), stringArg(args, "summary"));
  if (name == "job_manifest") return jobManifest(d, job());
  if (name == "job_file_link") return fileLink(d, job(), file());
  if (name == "review_inspect") return reviewInspect(d, ctx, job(), file());
  if (name == "review_render") return reviewRender(d, ctx, job(), file());
  if (name == "win_powershell") return winPowerShell(d.cfg, ctx, stringArg(args, "script"), timeoutArg(args));
  if (name == "win_screenshot") return winScreenshot(d.cfg, ctx, maxWidthArg(args));
  if (name == "win_start_app") return winStartApp(d.cfg, args);
  if (name == "win_system_info") return winSystemInfo(d.cfg, ctx, d.cad, d.version, d.started);
  if (name.starts_with("cad_")) return cadCall(d, ctx, name.substr(4), args);
  return failParam("unknown tool " + quote(name));
}

}  // namespace dw
