#include "tools/registry.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "tools/cad_proxy.h"
#include "tools/download_links.h"
#include "tools/job_tools.h"
#include "tools/review_tools.h"
#include "tools/tool_hints.h"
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

// One static tool: what tools/list shows of it, the scope that offers it and what a call runs. Scope review's
// rows are offered in both scopes, scope full's in scope full alone.
struct toolRow {
  const char* name;
  scope sc;
  const char* title;
  toolHints hints;
  const char* description;
  json inputSchema;
  result<json> (*handler)(toolDeps& d, const context& ctx, const json& args);
};

std::string jobArg(const json& args) { return stringArg(args, "job"); }
std::string fileArg(const json& args) { return stringArg(args, "file"); }

// Each scope's rows in listing order. Built on the first call, which the language makes safe from any thread,
// and never changed, so any number of readers may use it at once.
const std::vector<toolRow>& toolTable() {
  static const std::vector<toolRow> table = {
      {"jobs_list", scope::kReview, "List jobs", kReadOnlyHints,
       "List jobs on the Windows CAD workstation, newest first, with status (open/published), title and file count.",
       schema({{"status", prop("string", "Optional filter: open or published.")}}, {}),
       [](toolDeps& d, const context&, const json& a) { return jobsList(d, stringArg(a, "status")); }},
      {"job_manifest", scope::kReview, "Read job manifest", kReadOnlyHints,
       "The published manifest of a job: summary, files with size and SHA-256, Draftmill version.",
       schema({{"job", jobProperty()}}, {"job"}),
       [](toolDeps& d, const context&, const json& a) { return jobManifest(d, jobArg(a)); }},
      {"job_files", scope::kReview, "List job files", kReadOnlyHints,
       "Files in a job folder with size, modification time and SHA-256.", schema({{"job", jobProperty()}}, {"job"}),
       [](toolDeps& d, const context&, const json& a) { return jobFiles(d, jobArg(a)); }},
      {"job_file_link", scope::kReview, "Make download link", kAddsHints,
       "A one-time HTTP URL (30 minutes, up to 5 downloads) for a job file, to fetch it with curl on your own "
       "computer.",
       schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"}),
       [](toolDeps& d, const context&, const json& a) { return fileLink(d, jobArg(a), fileArg(a)); }},
      {"review_inspect", scope::kReview, "Inspect drawing file", kReadOnlyHints,
       "Read a DXF/DWG in the job folder with the Draftmill CLI (`info`): entity counts, layers, extents, units, "
       "read notes.",
       schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"}),
       [](toolDeps& d, const context& ctx, const json& a) { return reviewInspect(d, ctx, jobArg(a), fileArg(a)); }},
      {"review_render", scope::kReview, "Render drawing file", kReadOnlyHints,
       "Render a DXF/DWG in the job folder to a PNG image (white background) to look at it.",
       schema({{"job", jobProperty()}, {"file", fileArgProperty()}}, {"job", "file"}),
       [](toolDeps& d, const context& ctx, const json& a) { return reviewRender(d, ctx, jobArg(a), fileArg(a)); }},

      {"job_open", scope::kFull, "Open job", kSettlesHints,
       "Create or reopen a job folder on the Windows CAD workstation and start its own headless Draftmill session "
       "(empty drawing). Call this first.",
       schema({{"job", jobProperty()}, {"title", prop("string", "Short description of the job.")}}, {"job"}),
       [](toolDeps& d, const context&, const json& a) { return jobOpen(d, jobArg(a), stringArg(a, "title")); }},
      {"job_publish", scope::kFull, "Publish job", kAddsHints,
       "Finish a job: write manifest.json with every file's size and SHA-256 and your summary, and mark the job "
       "published.",
       schema({{"job", jobProperty()}, {"summary", prop("string", "What was drawn and checked, in a few lines.")}},
              {"job", "summary"}),
       [](toolDeps& d, const context&, const json& a) { return jobPublish(d, jobArg(a), stringArg(a, "summary")); }},
      {"job_close", scope::kFull, "Close job session", kDiscardsHints,
       "Stop the job's Draftmill session (unsaved changes are lost). Files stay.",
       schema({{"job", jobProperty()}}, {"job"}),
       [](toolDeps& d, const context&, const json& a) { return jobClose(d, jobArg(a)); }},
      {"win_powershell", scope::kFull, "Run PowerShell", kOpenWorldHints,
       "Run a PowerShell script on the Windows workstation as the desktop user (UTF-8 output, working folder "
       "C:\\ZEM\\work). Returns exit code and output (last 32 KB).",
       schema({{"script", prop("string", "PowerShell code.")},
               {"timeout_seconds", prop("number", "1-1800, default 120.")}},
              {"script"}),
       [](toolDeps& d, const context& ctx, const json& a) {
         return winPowerShell(d.cfg, ctx, stringArg(a, "script"), timeoutArg(a));
       }},
      {"win_screenshot", scope::kFull, "Take screenshot", kReadOnlyHints, "Capture the Windows desktop as a PNG image.",
       schema({{"max_width", prop("number", "Scale down to this width, 320-2560, default 1280.")}}, {}),
       [](toolDeps& d, const context& ctx, const json& a) { return winScreenshot(d.cfg, ctx, maxWidthArg(a)); }},
      {"win_start_app", scope::kFull, "Start program", kOpenWorldHints,
       "Start a program on the Windows desktop without waiting for it (for example the Draftmill desktop app).",
       schema({{"path", prop("string", "Full path of the program.")},
               {"args", json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Arguments."}}}},
              {"path"}),
       [](toolDeps& d, const context&, const json& a) { return winStartApp(d.cfg, a); }},
      {"win_system_info", scope::kFull, "Show system info", kReadOnlyHints,
       "The workstation's host name, user, uptime, free disk space, Draftmill and gateway versions, and active CAD "
       "sessions.",
       schema(json::object(), {}),
       [](toolDeps& d, const context& ctx, const json&) -> result<json> {
         std::string draftmill = d.version.draftmillVersion(ctx);
         return winSystemInfo(d.cfg, d.cad.count(), draftmill, d.started);
       }},
  };
  return table;
}

const toolRow* findTool(const std::string& name) {
  for (const toolRow& t : toolTable()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

json toolJSON(const toolRow& t) {
  return json{{"name", t.name},
              {"title", t.title},
              {"description", t.description},
              {"inputSchema", t.inputSchema},
              {"annotations", annotationsJSON(t.hints)}};
}

}  // namespace

const char* scopeName(scope s) { return s == scope::kReview ? "review" : "full"; }

json toolList(toolDeps& d, scope sc) {
  json list = json::array();
  if (sc != scope::kReview) {
    for (const toolRow& t : toolTable()) {
      if (t.sc == scope::kFull) list.push_back(toolJSON(t));
    }
    for (json& t : cadTools(d)) list.push_back(std::move(t));
  }
  for (const toolRow& t : toolTable()) {
    if (t.sc == scope::kReview) list.push_back(toolJSON(t));
  }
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
  const toolRow* t = findTool(name);
  if (t && (sc == scope::kFull || t->sc == scope::kReview)) return t->handler(d, ctx, args);
  if (sc == scope::kFull && name.starts_with("cad_")) return cadCall(d, ctx, name.substr(4), args);
  return failParam("unknown tool " + quote(name));
}

}  // namespace dw
