/*
 * Serves MCP over standard input and output, one JSON message per line, against a single drawing
 * held in memory. run() reads a line, handleLine() turns it into the texts to write and perhaps an
 * exit status, and run() does the writing. A tools/call goes through callTool() to a row of
 * kTools, whose handler checks its arguments, does its work, in many cases on the shared drawing,
 * and returns JSON text that answer() wraps with the caller's id. Requests are handled strictly
 * one after another, so each call sees what the earlier ones left.
 */
#include "mcp_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "commands.h"
#include "dxf.h"
#include "file_io.h"
#include "png.h"
#include "render.h"
#include "report.h"

namespace standin {

namespace {

constexpr const char* kServerName = "draftmill-standin";
constexpr const char* kServerVersion = "0.20.1";
constexpr const char* kDefaultProtocol = "2025-06-18";
constexpr int kDefaultRenderWidth = 800;
constexpr double kMaxBigBytes = 512.0 * 1024 * 1024;

// Builds a complete tools/call result with one text item. The JSON is written compactly, which
// matters because a line break would split the answer; breaks in the text itself come out as \n.
// isError appears only when set.
std::string textResult(const std::string& text, bool isError = false) {
  jvalue item = jvalue::object();
  item.set("type", jvalue::string("text"));
  item.set("text", jvalue::string(text));
  jvalue content = jvalue::array();
  content.push(std::move(item));
  jvalue r = jvalue::object();
  r.set("content", std::move(content));
  if (isError) r.set("isError", jvalue::boolean(true));
  return r.write();
}

std::string errorResult(const std::string& text) { return textResult(text, true); }

std::string imageResult(const std::string& png) {
  jvalue item = jvalue::object();
  item.set("type", jvalue::string("image"));
  item.set("mimeType", jvalue::string("image/png"));
  item.set("data", jvalue::string(base64Encode(png)));
  jvalue content = jvalue::array();
  content.push(std::move(item));
  jvalue r = jvalue::object();
  r.set("content", std::move(content));
  return r.write();
}

// Treats an explicit null like a missing member, so {"metric":null} falls back to the default
// instead of failing a type check.
bool present(const jvalue* v) { return v && !v->isNull(); }

// An optional string argument; a value of another type is an error.
std::expected<std::string, std::string> stringArg(const jvalue& args, const char* key, bool required) {
  const jvalue* v = args.find(key);
  if (!present(v)) {
    if (required) return std::unexpected(std::string(key) + " is required");
    return std::string();
  }
  if (!v->isString()) return std::unexpected(std::string(key) + " must be a string");
  // An empty string counts as missing when the argument is required. An optional one may be empty,
  // which the caller cannot tell from absent.
  if (required && v->text().empty()) return std::unexpected(std::string(key) + " is required");
  return v->text();
}

// Two layers of absence: the unexpected branch is a bad or missing required argument, an empty
// optional is a permitted omission. With required set, success therefore implies a number, and the
// handlers below dereference twice on that ground.
std::expected<std::optional<double>, std::string> numberArg(const jvalue& args, const char* key, bool required) {
  const jvalue* v = args.find(key);
  if (!present(v)) {
    if (required) return std::unexpected(std::string(key) + " is required");
    return std::optional<double>();
  }
  std::optional<double> d = v->asDouble();
  if (!d) return std::unexpected(std::string(key) + " must be a number");
  return d;
}

std::string unitsName(const drawing& d) { return d.metric ? "millimetres" : "inches"; }

// Wraps a finished result. json goes into the reply unchecked, so it must be valid JSON without
// line breaks.
toolAnswer ok(std::string json) { return toolAnswer{std::move(json), 0, "", false}; }
// A tool that fails still answers with a result, marked isError, and rpcCode stays 0. JSON-RPC
// errors are kept for calls that reach no tool, as in callTool().
toolAnswer fail(const std::string& text) { return toolAnswer{errorResult(text), 0, "", false}; }

// Checks before it resets, so a bad metric leaves the current drawing alone. metric defaults to
// true, millimetres.
toolAnswer newDrawing(drawing& dr, const jvalue& args, std::string_view) {
  const jvalue* metric = args.find("metric");
  if (present(metric) && !metric->isBool()) return fail("metric must be true or false");
  dr = drawing();
  dr.metric = present(metric) ? metric->asBool() : true;
  return ok(textResult("New empty drawing in " + unitsName(dr) + ", layer 0 current"));
}

toolAnswer openDrawing(drawing& dr, const jvalue& args, std::string_view) {
  auto path = stringArg(args, "path", true);
  if (!path) return fail(path.error());
  // Loads into a separate object and moves it over on success; a file that cannot be read leaves
  // the current drawing as it was.
  auto d = loadDxfFile(*path);
  if (!d) return fail(d.error());
  dr = std::move(*d);
  size_t n = dr.entities.size(), layers = dr.layers.size();
  std::string text = "Opened " + *path + ": " + std::to_string(n) + (n == 1 ? " entity on " : " entities on ") +
                     std::to_string(layers) + (layers == 1 ? " layer, " : " layers, ") + unitsName(dr);
  for (const std::string& n : dr.notes) text += "\nNote: " + n;
  return ok(textResult(text));
}

toolAnswer saveDrawing(drawing& dr, const jvalue& args, std::string_view) {
  auto path = stringArg(args, "path", true);
  if (!path) return fail(path.error());
  // Compared in lower case, so PLATE.DXF is written as DXF too. The data is complete in memory
  // before writeFile() is called, and an unsupported extension returns without touching the file.
  std::string ext = lowerExtension(*path);
  std::string data;
  if (ext == ".dxf")
    data = writeDxf(dr);
  else if (ext == ".svg")
    data = writeSvg(dr);
  else if (ext == ".png")
    data = renderPng(dr, kDefaultRenderWidth);
  else if (ext == ".dwg" || ext == ".pdf")
    return fail("the stand-in cannot write " + ext + " files");
  else
    return fail("cannot save " + *path + ": the stand-in writes .dxf, .svg and .png files");
  if (auto w = writeFile(*path, data); !w) return fail(w.error());
  return ok(textResult("Saved " + *path));
}

toolAnswer scriptAnswer(const scriptResult& r) { return r.ok ? ok(textResult(r.text)) : fail(r.text); }

toolAnswer commandLine(drawing& dr, const jvalue& args, std::string_view) {
  auto cmd = stringArg(args, "command", true);
  if (!cmd) return fail(cmd.error());
  if (cmd->find('\n') != std::string::npos) return scriptAnswer(runScript(dr, *cmd));
  auto r = runCommand(dr, *cmd);
  if (!r) return fail(r.error());
  return ok(textResult(r->empty() ? "No command to run." : *r));
}

toolAnswer executeCommands(drawing& dr, const jvalue& args, std::string_view) {
  const jvalue* list = args.find("commands");
  if (!present(list)) return fail("commands is required");
  if (!list->isArray()) return fail("commands must be an array of strings");
  // Copies all the strings before running the first, so one item of the wrong type means nothing
  // is drawn. The message counts from 1: a bad items()[0] is "item 1".
  std::vector<std::string> cmds;
  for (size_t i = 0; i < list->items().size(); ++i) {
    const jvalue& c = list->items()[i];
    if (!c.isString()) return fail("commands must be an array of strings (item " + std::to_string(i + 1) + " is not)");
    cmds.push_back(c.text());
  }
  return scriptAnswer(runCommands(dr, cmds));
}

toolAnswer scriptLines(drawing& dr, const jvalue& args, std::string_view) {
  auto text = stringArg(args, "script", true);
  if (!text) return fail(text.error());
  return scriptAnswer(runScript(dr, *text));
}

toolAnswer queryEntities(drawing& dr, const jvalue& args, std::string_view) {
  auto type = stringArg(args, "type", false);
  auto layer = stringArg(args, "layer", false);
  if (!type || !layer) return fail(!type ? type.error() : layer.error());
  auto r = queryJSON(dr, *type, *layer);
  if (!r) return fail(r.error());
  return ok(textResult(*r));
}

toolAnswer renderDrawing(drawing& dr, const jvalue& args, std::string_view) {
  auto width = numberArg(args, "width", false);
  if (!width) return fail(width.error());
  double w = width->value_or(kDefaultRenderWidth);
  // Clamps while still a double and rounds afterwards: the conversion to int then stays in range
  // however large the number given, and a width outside the limits is adjusted rather than
  // refused. 640.6 becomes 641.
  int px = static_cast<int>(
      std::lround(std::clamp(w, static_cast<double>(kMinRenderWidth), static_cast<double>(kMaxRenderWidth))));
  return ok(imageResult(renderPng(dr, px)));
}

toolAnswer uiClick(drawing&, const jvalue& args, std::string_view) {
  auto x = numberArg(args, "x", true);
  auto y = numberArg(args, "y", true);
  if (!x || !y) return fail(!x ? x.error() : y.error());
  return ok(textResult("Clicked at " + formatNumber(**x) + "," + formatNumber(**y) +
                       ": the stand-in has no window, so nothing happened"));
}

toolAnswer sleepFor(drawing&, const jvalue& args, std::string_view) {
  auto s = numberArg(args, "seconds", true);
  if (!s) return fail(s.error());
  if (**s < 0) return fail("seconds must not be negative");
  // Sleeps on the thread that reads requests, so later lines wait in the input until this call is
  // done.
  std::this_thread::sleep_for(std::chrono::duration<double>(**s));
  return ok(textResult("Slept " + formatNumber(**s) + " s"));
}

toolAnswer bigText(drawing&, const jvalue& args, std::string_view) {
  auto n = numberArg(args, "bytes", true);
  if (!n) return fail(n.error());
  // Tested as a double before the cast, since converting an out-of-range double to size_t is
  // undefined. A fraction is cut off: 10.9 gives 10 characters.
  if (**n < 0 || **n > kMaxBigBytes) return fail("bytes must be 0 to 536870912");
  return ok(textResult(std::string(static_cast<size_t>(**n), 'x')));
}

// Puts the JSON together as text instead of nesting jvalue objects, whose writing recurses once
// per level. Two levels give "deep":[[]].
toolAnswer deepResult(drawing&, const jvalue& args, std::string_view) {
  auto n = numberArg(args, "levels", true);
  if (!n) return fail(n.error());
  // Half the cap, because each level costs an opening and a closing bracket: 268435456 levels make
  // 536870912 characters.
  if (**n < 0 || **n > kMaxBigBytes / 2) return fail("levels must be 0 to 268435456");
  auto levels = static_cast<size_t>(**n);
  return ok(R"({"content":[{"type":"text","text":"deep"}],"deep":)" + std::string(levels, '[') +
            std::string(levels, ']') + "}");
}

// One tool: what tools/list shows of it and what a call runs on the drawing. A test row is offered only under
// DRAFTMILL_STANDIN_TEST_TOOLS.
struct toolRow {
  const char* name;
  const char* description;
  const char* inputSchema;  // JSON text
  bool testOnly;
  // rawArgs is the arguments' text as received; in the table below only echo reads it. It views
  // the request line, so a handler must not keep it.
  toolAnswer (*handler)(drawing& dr, const jvalue& args, std::string_view rawArgs);
};

// In listing order.
constexpr toolRow kTools[] = {
    {"new_drawing",
     "Start a new, empty drawing with layer 0 current (the stand-in CAD tool). metric true: millimetres, false: "
     "inches.",
     R"json({"type": "object", "properties": {
       "metric": {"type": "boolean", "description": "true for millimetres (the default), false for inches."}}})json",
     false, newDrawing},
    {"open", "Open a DXF drawing written by the stand-in (or a plain ASCII DXF), replacing the current drawing.",
     R"json({"type": "object", "properties": {
       "path": {"type": "string", "description": "Path of the .dxf file."}},
      "required": ["path"]})json",
     false, openDrawing},
    {"save",
     "Save the current drawing. The extension picks the format: .dxf (ASCII DXF), .svg, .png (a rendering on "
     "white). The stand-in cannot write .dwg or .pdf.",
     R"json({"type": "object", "properties": {
       "path": {"type": "string", "description": "Path of the file to write, e.g. plate.dxf."}},
      "required": ["path"]})json",
     false, saveDrawing},
    {"command_line",
     "Run a command line as at a CAD prompt: line x1,y1 x2,y2 [x3,y3 ...] [c]; pline x1,y1 x2,y2 ... [c]; rectang "
     "x1,y1 x2,y2; circle cx,cy r; text x,y height content; dimlinear x1,y1 x2,y2 dimx,dimy; dimaligned x1,y1 x2,y2 "
     "dimx,dimy; layer name (make it current, creating it if new); erase last|all. A point may be @dx,dy or "
     "@distance<angle relative to the point before it. Several lines run as a script.",
     R"json({"type": "object", "properties": {
       "command": {"type": "string", "description": "The command line, e.g. \"rectang 0,0 100,60\"."}},
      "required": ["command"]})json",
     false, commandLine},
    {"execute",
     "Run several command lines (as command_line takes them) in order; stops at the first that fails, keeping what "
     "the earlier ones drew.",
     R"json({"type": "object", "properties": {
       "commands": {"type": "array", "items": {"type": "string"},
                    "description": "Command lines, e.g. [\"layer outline\", \"rectang 0,0 100,60\"]."}},
      "required": ["commands"]})json",
     false, executeCommands},
    {"script",
     "Run a script: one command line per line, lines starting with ; are comments. Stops at the first failing line.",
     R"json({"type": "object", "properties": {
       "script": {"type": "string", "description": "Command lines separated by newlines."}},
      "required": ["script"]})json",
     false, scriptLines},
    {"inspect_drawing", "Report on the current drawing: entity counts by type, layers, extents and units.",
     R"json({"type": "object", "properties": {}})json", false,
     [](drawing& dr, const jvalue&, std::string_view) { return ok(textResult(reportText(dr, ""))); }},
    {"query_entities",
     "List the current drawing's entities as JSON with their geometry, optionally only one type and/or one layer.",
     R"json({"type": "object", "properties": {
       "type": {"type": "string", "description": "Only this type: line, polyline, circle, text or dimension."},
       "layer": {"type": "string", "description": "Only entities on this layer."}}})json",
     false, queryEntities},
    {"render", "Render the current drawing to a PNG image: black lines on white, fit to the width.",
     R"json({"type": "object", "properties": {
       "width": {"type": "number", "description": "Image width in pixels, 16-4096, default 800."}}})json",
     false, renderDrawing},
    {"screenshot", "A picture of the application window.", R"json({"type": "object", "properties": {}})json", false,
     [](drawing& dr, const jvalue&, std::string_view) { return ok(imageResult(screenshotPng(dr))); }},
    {"ui_click", "Click in the application window at a pixel position.",
     R"json({"type": "object", "properties": {
       "x": {"type": "number", "description": "Pixels from the left edge."},
       "y": {"type": "number", "description": "Pixels from the top edge."}},
      "required": ["x", "y"]})json",
     false, uiClick},

    {"sleep", "Test tool: wait the given seconds, then answer.",
     R"json({"type": "object", "properties": {
       "seconds": {"type": "number", "description": "Seconds to wait, fractions allowed."}},
      "required": ["seconds"]})json",
     true, sleepFor},
    {"echo", "Test tool: answer with the raw JSON text of the arguments as received, compact.",
     R"json({"type": "object", "properties": {}, "additionalProperties": true})json", true,
     [](drawing&, const jvalue&, std::string_view raw) { return ok(textResult(compactJSON(raw))); }},
    {"big", "Test tool: answer with a text of that many x characters.",
     R"json({"type": "object", "properties": {
       "bytes": {"type": "number", "description": "Length of the text."}},
      "required": ["bytes"]})json",
     true, bigText},
    {"deep", "Test tool: answer with a text result whose member \"deep\" nests that many arrays.",
     R"json({"type": "object", "properties": {
       "levels": {"type": "number", "description": "How many arrays inside one another."}},
      "required": ["levels"]})json",
     true, deepResult},
    {"null_result", "Test tool: answer with a null result.", R"json({"type": "object", "properties": {}})json", true,
     [](drawing&, const jvalue&, std::string_view) { return ok("null"); }},
    {"no_result", "Test tool: answer with neither result nor error.", R"json({"type": "object", "properties": {}})json",
     true,
     [](drawing&, const jvalue&, std::string_view) {
       // The final true is noResult, which makes handleLine() leave out the result member; the
       // empty text is not used.
       return toolAnswer{"", 0, "", true};
     }},
    {"not_object", "Test tool: answer with the number 42 as result.", R"json({"type": "object", "properties": {}})json",
     true, [](drawing&, const jvalue&, std::string_view) { return ok("42"); }},
};

// Used both for building the listing and for the call, so a test tool is hidden and uncallable
// together.
bool offered(const toolRow& t, const testControls& tc) { return !t.testOnly || tc.testTools; }

// The row's tools/list entry; the schema text is ours and always parses.
jvalue definition(const toolRow& t) {
  jvalue d = jvalue::object();
  d.set("name", jvalue::string(t.name));
  d.set("description", jvalue::string(t.description));
  // The schemas above contain line breaks. Parsing and writing them again drops those, which a
  // protocol of one message per line depends on.
  auto schema = parseJSON(t.inputSchema);
  d.set("inputSchema", schema ? std::move(*schema) : jvalue::object());
  return d;
}

}  // namespace

mcpServer::mcpServer(const testControls& tc) : tc_(tc), catalog_(jvalue::array()) {
  for (const toolRow& t : kTools) {
    if (offered(t, tc_)) catalog_.push(definition(t));
  }
}

int mcpServer::run() {
  // Standard input is read by std::cin alone, so it may keep a buffer of its own instead of taking each
  // character from C's stdin: a call then costs its reading a few copies, not a lock per byte.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    lineOutcome out = handleLine(line);
    for (const std::string& w : out.writes) {
      std::fwrite(w.data(), 1, w.size(), stdout);
      std::fflush(stdout);
    }
    // Looked at after the writes, so an answer that comes with an exit status still goes out
    // first.
    if (out.exitStatus) return *out.exitStatus;
  }
  return 0;
}

// Joins ready-made JSON pieces without checking or escaping them; id and json must be valid and
// free of line breaks. An empty member leaves id as the last member, giving
// {"jsonrpc":"2.0","id":7}.
std::string mcpServer::answer(const std::string& id, const std::string& member, const std::string& json) const {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + id;
  if (!member.empty()) out += ",\"" + member + "\":" + json;
  out += "}\n";
  return out;
}

// Agrees to the client's protocolVersion if it is one of the three revisions compared below, and
// otherwise offers kDefaultProtocol. Missing or malformed params are not an error and get the
// default too.
std::string mcpServer::initialize(const jvalue* params) const {
  std::string version = kDefaultProtocol;
  if (params && params->isObject()) {
    if (const std::string* v = params->findString("protocolVersion")) {
      if (*v == "2024-11-05" || *v == "2025-03-26" || *v == "2025-06-18") version = *v;
    }
  }
  jvalue r = jvalue::object();
  r.set("protocolVersion", jvalue::string(version));
  jvalue caps = jvalue::object();
  caps.set("tools", jvalue::object());
  r.set("capabilities", std::move(caps));
  jvalue info = jvalue::object();
  info.set("name", jvalue::string(kServerName));
  info.set("version", jvalue::string(kServerVersion));
  r.set("serverInfo", std::move(info));
  r.set("instructions", jvalue::string("A stand-in of the Draftmill command-line tool for tests and demos: a small 2D "
                                       "drawing in memory, drawn with command lines."));
  return r.write();
}

std::string mcpServer::toolsList() const {
  if (tc_.catalog == "empty") return "{\"tools\":[]}";
  if (tc_.catalog == "missing") return "{}";
  if (tc_.catalog == "null") return "{\"tools\":null}";
  jvalue r = jvalue::object();
  r.set("tools", catalog_);
  return r.write();
}

// Turns one input line into everything to be written for it, without writing to standard output
// itself. Empty writes with no exitStatus means the line gets no answer.
lineOutcome mcpServer::handleLine(std::string_view line) {
  lineOutcome out;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) return out;
  // Must follow the trimming: rawBegin and rawEnd count from the start of the text parsed here,
  // and they are used on the same view of line further down.
  auto msg = parseJSON(line);
  // No id can be taken from such a line, so null stands in its place. An array of messages ends
  // here too, being no object.
  if (!msg || !msg->isObject()) {
    out.writes.push_back(answer("null", "error", "{\"code\":-32700,\"message\":\"parse error\"}"));
    return out;
  }
  const jvalue* method = msg->find("method");
  const jvalue* id = msg->find("id");
  // Answers to the stand-in's own requests, and notifications, get no answer.
  if (!method || !method->isString() || !present(id)) return out;
  writeStderrNoise(tc_, "request " + method->text());

  // Cuts the id out of the received text instead of rewriting the parsed value, so a client gets
  // back its own spelling, such as 1.0 or an integer beyond 64 bits.
  std::string idText = compactJSON(line.substr(id->rawBegin, id->rawEnd - id->rawBegin));
  // A numeric 7 becomes "7"; quoting an id that is a string already would quote it twice.
  if (tc_.stringIds && !id->isString()) idText = quoteJSON(idText);

  std::string member = "result", json;
  const std::string& m = method->text();
  bool isCall = false;
  if (m == "initialize") {
    if (tc_.initDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(tc_.initDelayMs));
    if (tc_.initFail) {
      member = "error";
      json = "{\"code\":-32000,\"message\":\"init refused\"}";
    } else {
      json = initialize(msg->find("params"));
    }
  } else if (m == "ping") {
    json = "{}";
  } else if (m == "tools/list") {
    json = toolsList();
  } else if (m == "tools/call") {
    isCall = true;
    const jvalue* params = msg->find("params");
    // A null name covers missing params, params that are no object and a name that is no string,
    // and params is not touched again in that case.
    const std::string* name = params && params->isObject() ? params->findString("name") : nullptr;
    const jvalue* args = name ? params->find("arguments") : nullptr;
    if (!name || name->empty() || (present(args) && !args->isObject())) {
      member = "error";
      json = "{\"code\":-32602,\"message\":\"invalid params\"}";
    } else {
      // Compared before the tool is looked up, so the name need not belong to a real tool. Nothing
      // has been added to writes, so the process ends without a reply.
      if (!tc_.exitOnCall.empty() && *name == tc_.exitOnCall) {
        out.exitStatus = 3;
        return out;
      }
      jvalue empty = jvalue::object();
      // The handler gets both forms: the parsed arguments and the slice they came from. Absent or
      // null arguments become {} in both.
      std::string_view raw = present(args) ? line.substr(args->rawBegin, args->rawEnd - args->rawBegin) : "{}";
      toolAnswer a = callTool(*name, present(args) ? *args : empty, raw);
      if (a.rpcCode != 0) {
        member = "error";
        json = "{\"code\":" + std::to_string(a.rpcCode) + ",\"message\":" + quoteJSON(a.rpcMessage) + "}";
      } else if (a.noResult) {
        member.clear();
      } else {
        json = std::move(a.result);
      }
    }
  } else {
    member = "error";
    json = "{\"code\":-32601,\"message\":" + quoteJSON("method not found: " + m) + "}";
  }

  std::string reply = answer(idText, member, json);
  // The third line carries the same id as the reply that follows, so a client matching on id alone
  // would take this request for its answer.
  if (tc_.noise) {
    out.writes.push_back("draftmill-standin: plain text on standard output (test control DRAFTMILL_STANDIN_NOISE)\n");
    out.writes.push_back("[1,2]\n");
    out.writes.push_back("{\"jsonrpc\":\"2.0\",\"id\":" + idText +
                         ",\"method\":\"sampling/createMessage\",\"params\":{}}\n");
  }
  // Applies to the first tools/call that gets an answer, failed ones included. answer() ends its
  // text with a line feed, which pop_back() removes; the exit status then ends the process,
  // leaving an unfinished last line. Returning here also skips the duplicate.
  if (isCall && tc_.noFinalLf && !answeredCall_) {
    reply.pop_back();
    out.writes.push_back(std::move(reply));
    out.exitStatus = 0;
    return out;
  }
  if (isCall) answeredCall_ = true;
  if (tc_.duplicate) out.writes.push_back(reply);
  out.writes.push_back(std::move(reply));
  return out;
}

toolAnswer mcpServer::callTool(const std::string& name, const jvalue& args, std::string_view rawArgs) {
  // A test tool that is not offered gets the same reply as a name that does not exist. With its
  // nonzero rpcCode it goes out as a JSON-RPC error instead of as a result with isError.
  for (const toolRow& t : kTools) {
    if (name == t.name && offered(t, tc_)) return t.handler(drawing_, args, rawArgs);
  }
  return {"", -32602, "unknown tool: " + name, false};
}

}  // namespace standin
