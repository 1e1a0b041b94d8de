#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

#include "json.h"

namespace standin {

namespace {

using result = std::expected<std::string, std::string>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string quoted(std::string_view s) { return quoteJSON(s); }

std::string num(double v) { return formatNumber(v); }

std::unexpected<std::string> fail(const std::string& cmd, const std::string& msg) {
  return std::unexpected(cmd + ": " + msg);
}

// Plain decimal numbers only: no hex, inf or nan, which strtod would take.
std::optional<double> parseNumber(std::string_view s) {
  if (s.empty() || s.size() > 64) return std::nullopt;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  std::string buf(s);
  char* end = nullptr;
  double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "x,y" (a third coordinate is allowed and ignored), "@dx,dy" relative to
// prev, or "@dist<angle" in degrees relative to prev.
std::expected<vec2, std::string> parsePoint(std::string_view tok, const vec2* prev) {
  std::string bad = "bad point " + quoted(tok) + " (want x,y, @dx,dy or @distance<angle)";
  bool relative = !tok.empty() && tok.front() == '@';
  if (relative) {
    if (!prev) return std::unexpected("bad point " + quoted(tok) + ": @ needs a previous point");
    tok.remove_prefix(1);
  }
  if (size_t lt = tok.find('<'); relative && lt != std::string_view::npos) {
    auto dist = parseNumber(tok.substr(0, lt));
    auto ang = parseNumber(tok.substr(lt + 1));
    if (!dist || !ang) return std::unexpected(bad);
    double a = *ang * std::numbers::pi / 180;
    return vec2{prev->x + *dist * std::cos(a), prev->y + *dist * std::sin(a)};
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t comma = tok.find(',', start);
    parts.push_back(tok.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::unexpected(bad);
  auto x = parseNumber(parts[0]);
  auto y = parseNumber(parts[1]);
  if (!x || !y || (parts.size() == 3 && !parseNumber(parts[2]))) return std::unexpected(bad);
  if (relative) return vec2{prev->x + *x, prev->y + *y};
  return vec2{*x, *y};
}

bool isCloseWord(std::string_view w) {
  std::string l = lower(w);
  return l == "c" || l == "close";
}

// Points of line and pline, each "@" relative to the point before it.
std::expected<std::vector<vec2>, std::string> parsePath(std::span<const std::string_view> words, bool& closed) {
  std::vector<vec2> pts;
  closed = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (isCloseWord(words[i]) && i + 1 == words.size()) {
      closed = true;
      break;
    }
    auto p = parsePoint(words[i], pts.empty() ? nullptr : &pts.back());
    if (!p) return std::unexpected(p.error());
    pts.push_back(*p);
  }
  return pts;
}

std::string onLayer(const drawing& d) { return " on layer " + quoted(d.currentLayer); }

result cmdLine(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  bool closed;
  auto pts = parsePath(args, closed);
  if (!pts) return fail(cmd, pts.error());
  if (pts->size() < 2) return fail(cmd, "give at least two points, like \"line 0,0 100,0\"");
  if (closed && pts->size() < 3) return fail(cmd, "close needs at least three points");
  if (closed) pts->push_back(pts->front());
  size_t n = pts->size() - 1;
  for (size_t i = 0; i < n; ++i) {
    entity e;
    e.type = entityType::kLine;
    e.layer = d.currentLayer;
    e.pts = {(*pts)[i], (*pts)[i + 1]};
    d.entities.push_back(std::move(e));
  }
  return "Added " + std::to_string(n) + (n == 1 ? " line" : " lines") + onLayer(d);
}

result cmdPline(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  bool closed;
  auto pts = parsePath(args, closed);
  if (!pts) return fail(cmd, pts.error());
  if (pts->size() < 2) return fail(cmd, "give at least two points, like \"pline 0,0 100,0 100,50\"");
  if (closed && pts->size() < 3) return fail(cmd, "close needs at least three points");
  entity e;
  e.type = entityType::kPolyline;
  e.layer = d.currentLayer;
  e.pts = std::move(*pts);
  e.closed = closed;
  size_t n = e.pts.size();
  d.entities.push_back(std::move(e));
  return "Added " + std::string(closed ? "closed " : "") + "polyline with " + std::to_string(n) + " vertices" +
         onLayer(d);
}

result cmdRectang(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  if (args.size() != 2) return fail(cmd, "give two corners, like \"rectang 0,0 100,60\"");
  auto a = parsePoint(args[0], nullptr);
  if (!a) return fail(cmd, a.error());
  auto b = parsePoint(args[1], &*a);
  if (!b) return fail(cmd, b.error());
  if (a->x == b->x || a->y == b->y) return fail(cmd, "the corners must differ in x and in y");
  entity e;
  e.type = entityType::kPolyline;
  e.layer = d.currentLayer;
  e.pts = {*a, {b->x, a->y}, *b, {a->x, b->y}};
  e.closed = true;
  d.entities.push_back(std::move(e));
  return "Added rectangle " + num(std::fabs(b->x - a->x)) + " x " + num(std::fabs(b->y - a->y)) + onLayer(d);
}

result cmdCircle(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  const char* usage = "give a centre and a radius, like \"circle 10,10 4\" (or \"circle 10,10 d 8\")";
  bool diameter = args.size() == 3 && (lower(args[1]) == "d" || lower(args[1]) == "r");
  if (args.size() != 2 && !diameter) return fail(cmd, usage);
  diameter = diameter && lower(args[1]) == "d";
  auto c = parsePoint(args[0], nullptr);
  if (!c) return fail(cmd, c.error());
  std::string_view rtok = args.back();
  auto r = parseNumber(rtok);
  if (!r) return fail(cmd, "bad radius " + quoted(rtok) + " (want a number)");
  if (diameter) *r /= 2;
  if (*r <= 0) return fail(cmd, "the radius must be positive");
  entity e;
  e.type = entityType::kCircle;
  e.layer = d.currentLayer;
  e.pts = {*c};
  e.radius = *r;
  d.entities.push_back(std::move(e));
  return "Added circle radius " + num(*r) + " at " + num(c->x) + "," + num(c->y) + onLayer(d);
}

result cmdText(drawing& d, const std::string& cmd, std::string_view rest) {
  const char* usage = "give a point, a height and the text, like \"text 0,-10 3.5 Plate 100x60\"";
  std::vector<std::string_view> words = splitWords(rest);
  if (words.size() < 3) return fail(cmd, usage);
  auto p = parsePoint(words[0], nullptr);
  if (!p) return fail(cmd, p.error());
  auto h = parseNumber(words[1]);
  if (!h) return fail(cmd, "bad height " + quoted(words[1]) + " (want a number)");
  if (*h <= 0) return fail(cmd, "the height must be positive");
  // The content is the rest of the line as written, inner spacing kept.
  size_t at = static_cast<size_t>(words[2].data() - rest.data());
  std::string content(trim(rest.substr(at)));
  entity e;
  e.type = entityType::kText;
  e.layer = d.currentLayer;
  e.pts = {*p};
  e.height = *h;
  e.text = content;
  d.entities.push_back(std::move(e));
  return "Added text " + quoted(content) + " height " + num(*h) + onLayer(d);
}

result cmdDim(drawing& d, const std::string& cmd, std::span<const std::string_view> args, bool aligned) {
  if (args.size() != 3)
    return fail(cmd, "give two points and the dimension line position, like \"" + cmd + " 0,0 100,0 50,-8\"");
  std::vector<vec2> pts;
  for (std::string_view a : args) {
    auto p = parsePoint(a, pts.empty() ? nullptr : &pts.back());
    if (!p) return fail(cmd, p.error());
    pts.push_back(*p);
  }
  entity e;
  e.type = entityType::kDimension;
  e.layer = d.currentLayer;
  e.pts = pts;
  std::string kind;
  if (aligned) {
    e.angle = std::atan2(pts[1].y - pts[0].y, pts[1].x - pts[0].x) * 180 / std::numbers::pi;
    kind = "aligned";
  } else {
    // As at a CAD prompt: a position above or below the points gives a
    // horizontal dimension, one beside them a vertical one.
    double minX = std::min(pts[0].x, pts[1].x), maxX = std::max(pts[0].x, pts[1].x);
    double minY = std::min(pts[0].y, pts[1].y), maxY = std::max(pts[0].y, pts[1].y);
    bool horizontal;
    if (pts[2].y > maxY || pts[2].y < minY)
      horizontal = true;
    else if (pts[2].x > maxX || pts[2].x < minX)
      horizontal = false;
    else
      horizontal = maxX - minX >= maxY - minY;
    e.angle = horizontal ? 0 : 90;
    kind = horizontal ? "horizontal" : "vertical";
  }
  double m = dimMeasurement(e);
  if (m < 1e-12) return fail(cmd, "the two points give a zero measurement");
  std::string text = dimText(e, d.metric);
  d.entities.push_back(std::move(e));
  return "Added " + kind + " dimension " + text + onLayer(d);
}

bool validLayerName(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>/\\\":;?*|=,`").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return !name.empty() && name.size() <= 255;
}

result cmdLayer(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  std::string_view name;
  if (args.size() == 1) {
    name = args[0];
  } else if (args.size() == 2) {
    std::string opt = lower(args[0]);
    if (opt != "make" && opt != "m" && opt != "set" && opt != "s" && opt != "new" && opt != "n")
      return fail(cmd, "give one layer name, like \"layer walls\"");
    name = args[1];
  } else {
    return fail(cmd, "give one layer name, like \"layer walls\"");
  }
  if (!validLayerName(name)) return fail(cmd, "bad layer name " + quoted(name));
  std::string n(name);
  bool created = !d.hasLayer(n);
  d.addLayer(n);
  d.currentLayer = n;
  return "Current layer " + quoted(n) + (created ? " (new)" : "");
}

result cmdErase(drawing& d, const std::string& cmd, std::span<const std::string_view> args) {
  std::string what = args.size() == 1 ? lower(args[0]) : "";
  if (what == "all") {
    size_t n = d.entities.size();
    d.entities.clear();
    return "Erased " + std::to_string(n) + (n == 1 ? " entity" : " entities");
  }
  if (what == "last" || what == "l") {
    if (d.entities.empty()) return fail(cmd, "the drawing is empty");
    std::string type = entityTypeName(d.entities.back().type);
    d.entities.pop_back();
    return "Erased the last " + type;
  }
  return fail(cmd, "give \"all\" or \"last\"");
}

}  // namespace

std::expected<std::string, std::string> runCommand(drawing& d, std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == ';') return std::string();
  std::vector<std::string_view> words = splitWords(line);
  std::string name = lower(words[0]);
  // "_line" and "-layer" are prompt spellings of the same commands.
  while (!name.empty() && (name.front() == '_' || name.front() == '-')) name.erase(0, 1);
  std::span<const std::string_view> args(words.data() + 1, words.size() - 1);
  std::string_view rest = line.substr(words[0].size());
  if (name == "line" || name == "l") return cmdLine(d, name, args);
  if (name == "pline" || name == "pl" || name == "polyline") return cmdPline(d, name, args);
  if (name == "rectang" || name == "rectangle" || name == "rec") return cmdRectang(d, name, args);
  if (name == "circle" || name == "c") return cmdCircle(d, name, args);
  if (name == "text" || name == "dtext" || name == "dt" || name == "t") return cmdText(d, name, rest);
  if (name == "dimlinear" || name == "dimlin" || name == "dli") return cmdDim(d, name, args, false);
  if (name == "dimaligned" || name == "dimali" || name == "dal") return cmdDim(d, name, args, true);
  if (name == "layer" || name == "la") return cmdLayer(d, name, args);
  if (name == "erase" || name == "e") return cmdErase(d, name, args);
  if (name == "zoom" || name == "z" || name == "regen" || name == "redraw")
    return std::string("Nothing to show: the stand-in has no view (" + name + " ignored)");
  return std::unexpected("unknown command " + quoted(words[0]) +
                         "; the stand-in knows line, pline, rectang, circle, text, dimlinear, dimaligned, layer, "
                         "erase, zoom");
}

namespace {

// Runs every line of text; false after a failing line, which ends out.
bool runLines(drawing& d, std::string_view text, const std::string& where, scriptResult& out) {
  size_t lineNo = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;
    auto r = runCommand(d, line);
    out.text += "> ";
    out.text += line;
    out.text += '\n';
    if (!r) {
      std::string place = where;
      if (where == "line") place += ' ' + std::to_string(lineNo);
      out.text += "error in " + place + ": " + r.error() + "\nStopped here; the commands before it were applied.";
      out.ok = false;
      return false;
    }
    out.text += *r;
    out.text += '\n';
  }
  return true;
}

void finish(scriptResult& out) {
  if (out.text.empty())
    out.text = "No commands to run.";
  else if (out.ok)
    out.text.pop_back();
}

}  // namespace

scriptResult runScript(drawing& d, std::string_view script) {
  scriptResult out;
  runLines(d, script, "line", out);
  finish(out);
  return out;
}

scriptResult runCommands(drawing& d, const std::vector<std::string>& commands) {
  scriptResult out;
  for (size_t i = 0; i < commands.size(); ++i)
    if (!runLines(d, commands[i], "command " + std::to_string(i + 1), out)) break;
  finish(out);
  return out;
}

}  // namespace standin
