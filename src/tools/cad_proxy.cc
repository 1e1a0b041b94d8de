/*
 * Turns catalog entries into the gateway's definitions and takes each call through a fixed chain:
 * job folder, tool name, file path, session, answer. No job session is started until the arguments
 * have passed. The path that was checked replaces the client's in the forwarded arguments, and the
 * same fencedFile is asked again once the CAD tool has answered.
 */
#include "tools/cad_proxy.h"

#include <array>
#include <memory>
#include <string_view>

#include "base/text.h"
#include "base/tool_result.h"
#include "cad/cad_pool.h"
#include "tools/job_dirs.h"
#include "tools/root_fence.h"
#include "tools/tool_hints.h"
#include "tools/tool_schemas.h"

namespace dw {
namespace {

constexpr std::array<std::string_view, 5> kSaveExtensions = {".dxf", ".dwg", ".pdf", ".png", ".svg"};

const json& pathProperty() {
  static const json schema = {
      {"type", "string"},
      {"description",
       "File path relative to the job folder, e.g. \"plate.dxf\" (save also exports .dwg, .pdf, .png, .svg)."},
  };
  return schema;
}

// A missing member and one of another type both give "", so a job of 42 or a path of 7 is treated
// like one left out.
std::string stringMember(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Applies to the listing alone; cadCall still forwards these names when the catalog has them.
bool hidden(const std::string& name) { return name.empty() || name == "screenshot" || name.starts_with("ui_"); }

// The catalog tools that the instructions send clients to, by catalog name. Their hints are ours: a catalog that
// marked command_line read-only would otherwise let a client run it unasked.
struct cadHintRow {
  std::string_view name;
  const char* title;
  toolHints hints;
};
constexpr cadHintRow kCadHints[] = {
    {"inspect_drawing", "Inspect drawing", kReadOnlyHints},
    {"query_entities", "Query entities", kReadOnlyHints},
    {"render", "Render drawing", kReadOnlyHints},
    {"save", "Save drawing", kSettlesHints},
    {"command_line", "Run CAD command", kEditsHints},
    {"execute", "Run CAD commands", kEditsHints},
    {"script", "Run CAD script", kEditsHints},
};

const cadHintRow* cadHintsOf(std::string_view name) {
  for (const cadHintRow& row : kCadHints) {
    // The match is exact: "Render" and "render_all" get no row.
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

json cadDefinition(const json& entry) {
  std::string name = stringMember(entry, "name");
  json schema = {{"type", "object"}, {"properties", json::object()}};
  if (auto in = entry.find("inputSchema"); in != entry.end() && in->is_object()) {
    // The entry's members replace the defaults above, so a "type" of its own wins.
    for (auto it = in->begin(); it != in->end(); ++it) schema[it.key()] = it.value();
  }
  json& props = schema["properties"];
  // A value such as [1] cannot take named members, so it gives way to an empty object.
  if (!props.is_object()) props = json::object();
  props["job"] = jobProperty();
  if (name == "open" || name == "save") props["path"] = pathProperty();
  json required = json::array({"job"});
  // ["a", "job", "b", "job"] becomes ["job", "a", "b"]; a missing or non-array list leaves just
  // "job".
  if (const json& old = schema["required"]; old.is_array()) {
    for (const json& item : old) {
      if (!(item.is_string() && item.get_ref<const std::string&>() == "job")) required.push_back(item);
    }
  }
  schema["required"] = std::move(required);
  json def = {{"name", "cad_" + name},
              {"description", stringMember(entry, "description") + kCadSuffix},
              {"inputSchema", std::move(schema)}};
  if (const cadHintRow* row = cadHintsOf(name)) {
    def["title"] = row->title;
    def["annotations"] = annotationsJSON(row->hints);
  }
  return def;
}

namespace {

// The extension of a resolved path: from the last "." after the last separator, in lower case.
std::string extensionOf(std::string_view full) {
  size_t sep = full.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? full : full.substr(sep + 1);
  size_t dot = base.rfind('.');
  // "/w/sub.dxf/plate" gives "", as the dot belongs to the folder; "plate.DXF.bak" gives ".bak".
  return dot == std::string_view::npos ? "" : lowerASCII(base.substr(dot));
}

}  // namespace

std::vector<json> cadTools(toolDeps& d) {
  auto catalog = d.cad.tools();
  if (!catalog) {
    d.log.logEvent({{"event", "catalog_error"}, {"error", catalog.error().text()}});
    return {};
  }
  std::vector<json> defs;
  for (const json& entry : **catalog) {
    if (!entry.is_object() || hidden(stringMember(entry, "name"))) continue;
    defs.push_back(cadDefinition(entry));
  }
  return defs;
}

result<json> cadCall(toolDeps& d, const context& ctx, const std::string& name, const json& args) {
  std::string job(trimSpace(stringMember(args, "job")));
  auto dir = openJobDir(d.cfg, d.fence, job);
  if (!dir) return std::unexpected(dir.error());

  if (!d.cad.hasTool(name)) return failParam("unknown tool " + quote("cad_" + name));

  // Values are copied as parsed, so integers keep their exact value.
  json copy = json::object();
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (it.key() != "job") copy[it.key()] = it.value();
    }
  }
  // Declared out here so that the hold on the folder lasts through the call and the check after
  // it.
  std::unique_ptr<fencedFile> file;
  if (name == "open" || name == "save") {
    std::string path(trimSpace(stringMember(args, "path")));
    // An open without a path goes on to fencedFile::open, which refuses it; a save without one is
    // forwarded as it is.
    if (name == "open" || !path.empty()) {
      auto fenced = fencedFile::open(d.fence, *dir, path);
      if (!fenced) return std::unexpected(fenced.error());
      file = std::move(*fenced);
      if (name == "save") {
        // The extension is the argument's, as the client wrote it.
        std::string ext = extensionOf(utf8Of(resolveIn(*dir, path).value_or(file->path())));
        bool allowed = false;
        for (std::string_view e : kSaveExtensions) allowed = allowed || ext == e;
        if (!allowed) return failParam(kBadSaveExtension);
        // Writing to a file with a second name would change what that name shows too, and it may
        // lie outside the job folder.
        if (file->otherNames()) return failParam(kPathOutside);
      }
      copy["path"] = utf8Of(file->path());
    }
  }

  auto ref = d.cad.session(job, *dir);
  if (!ref) return std::unexpected(ref.error());
  // Derived from ctx, so a shorter deadline of the caller still ends the call.
  context callCtx = ctx.withTimeout(name == "script" ? kScriptTimeout : kCadTimeout);
  auto res = ref->session->callTool(callCtx, name, copy);
  if (!res) return res;
  // The folder may have been swapped for a link between the check and the child's own open; a call that went
  // through one is refused, whatever the CAD tool made of it.
  if (file && !(res->is_object() && res->value("isError", false))) {
    // A tool error skips this check and is returned as it is; a null result does not.
    if (!(name == "save" ? file->wroteInside() : file->readInside())) return failParam(kPathOutside);
  }
  // Those two tools set up a drawing themselves, so the loss of the earlier one needs no note.
  if (ref->started && name != "new_drawing" && name != "open" && res->is_object()) {
    if (auto content = res->find("content"); content != res->end() && content->is_array()) {
      content->insert(content->begin(), textItem(kRestartNote));
    }
  }
  return res;
}

}  // namespace dw
