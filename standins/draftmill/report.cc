#include "report.h"

#include <cmath>
#include <map>
#include <optional>

#include "json.h"

namespace standin {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<entityType> typeByName(const std::string& name) {
  std::string n = lower(name);
  if (n == "line" || n == "lines") return entityType::kLine;
  if (n == "polyline" || n == "polylines" || n == "pline" || n == "lwpolyline" || n == "rectangle" || n == "rectang")
    return entityType::kPolyline;
  if (n == "circle" || n == "circles") return entityType::kCircle;
  if (n == "text" || n == "texts" || n == "mtext") return entityType::kText;
  if (n == "dimension" || n == "dimensions" || n == "dim" || n == "dimlinear" || n == "dimaligned")
    return entityType::kDimension;
  return std::nullopt;
}

jvalue pointJSON(vec2 p) {
  jvalue a = jvalue::array();
  a.push(jvalue::number(p.x));
  a.push(jvalue::number(p.y));
  return a;
}

// Four decimals are finer than any drawing the stand-in makes needs.
std::string shortNumber(double v) { return formatNumber(std::round(v * 1e4) / 1e4); }

double pathLength(const entity& e) {
  double l = 0;
  for (size_t i = 0; i + 1 < e.pts.size(); ++i)
    l += std::hypot(e.pts[i + 1].x - e.pts[i].x, e.pts[i + 1].y - e.pts[i].y);
  if (e.closed && e.pts.size() > 2) l += std::hypot(e.pts.front().x - e.pts.back().x, e.pts.front().y - e.pts.back().y);
  return l;
}

jvalue entityJSON(const entity& e, size_t id, bool metric) {
  jvalue o = jvalue::object();
  o.set("id", jvalue::number(static_cast<double>(id)));
  o.set("type", jvalue::string(entityTypeName(e.type)));
  o.set("layer", jvalue::string(e.layer));
  switch (e.type) {
    case entityType::kLine:
      if (e.pts.size() == 2) {
        o.set("start", pointJSON(e.pts[0]));
        o.set("end", pointJSON(e.pts[1]));
      }
      o.set("length", jvalue::number(pathLength(e)));
      break;
    case entityType::kPolyline: {
      o.set("closed", jvalue::boolean(e.closed));
      jvalue v = jvalue::array();
      for (vec2 p : e.pts) v.push(pointJSON(p));
      o.set("vertices", std::move(v));
      o.set("length", jvalue::number(pathLength(e)));
      break;
    }
    case entityType::kCircle:
      if (!e.pts.empty()) o.set("center", pointJSON(e.pts[0]));
      o.set("radius", jvalue::number(e.radius));
      break;
    case entityType::kText:
      if (!e.pts.empty()) o.set("position", pointJSON(e.pts[0]));
      o.set("height", jvalue::number(e.height));
      o.set("rotation", jvalue::number(e.angle));
      o.set("text", jvalue::string(e.text));
      break;
    case entityType::kDimension:
      o.set("kind", jvalue::string(std::fabs(std::remainder(e.angle, 90.0)) > 1e-9 ? "aligned" : "linear"));
      if (e.pts.size() >= 3) {
        o.set("point1", pointJSON(e.pts[0]));
        o.set("point2", pointJSON(e.pts[1]));
        o.set("line_position", pointJSON(e.pts[2]));
      }
      o.set("angle", jvalue::number(e.angle));
      o.set("measurement", jvalue::number(dimMeasurement(e)));
      o.set("text", jvalue::string(dimText(e, metric)));
      break;
  }
  return o;
}

}  // namespace

std::string reportText(const drawing& d, const std::string& source) {
  std::string o;
  o += "Drawing: " + (source.empty() ? std::string("current session drawing (in memory)") : source) + "\n";
  o += std::string("Units: ") + (d.metric ? "millimetres (metric)" : "inches (imperial)") + "\n";
  o += "Entities: " + std::to_string(d.entities.size()) + "\n";
  std::map<std::string, size_t> byType;
  for (const entity& e : d.entities) ++byType[entityTypeName(e.type)];
  for (const auto& [type, n] : byType) o += "  " + type + ": " + std::to_string(n) + "\n";
  o += "Layers: " + std::to_string(d.layers.size()) + " (current: " + d.currentLayer + ")\n";
  for (const std::string& l : d.layers) {
    size_t n = 0;
    for (const entity& e : d.entities) n += e.layer == l;
    o += "  " + l + ": " + std::to_string(n) + (n == 1 ? " entity\n" : " entities\n");
  }
  if (std::optional<box> b = extents(d)) {
    o += "Extents: " + shortNumber(b->min.x) + "," + shortNumber(b->min.y) + " to " + shortNumber(b->max.x) + "," +
         shortNumber(b->max.y) + " (" + shortNumber(b->max.x - b->min.x) + " x " + shortNumber(b->max.y - b->min.y) +
         ")\n";
  } else {
    o += "Extents: none (empty drawing)\n";
  }
  if (!d.notes.empty()) {
    o += "Notes:\n";
    for (const std::string& n : d.notes) o += "  " + n + "\n";
  }
  return o;
}

std::expected<std::string, std::string> queryJSON(const drawing& d, const std::string& type, const std::string& layer) {
  std::optional<entityType> want;
  if (!type.empty()) {
    want = typeByName(type);
    if (!want)
      return std::unexpected("unknown entity type " + quoteJSON(type) +
                             "; use line, polyline, circle, text or dimension");
  }
  std::string wantLayer = lower(layer);
  jvalue list = jvalue::array();
  for (size_t i = 0; i < d.entities.size(); ++i) {
    const entity& e = d.entities[i];
    if (want && e.type != *want) continue;
    if (!wantLayer.empty() && lower(e.layer) != wantLayer) continue;
    list.push(entityJSON(e, i + 1, d.metric));
  }
  jvalue out = jvalue::object();
  out.set("count", jvalue::number(static_cast<double>(list.items().size())));
  out.set("entities", std::move(list));
  return out.write(2);
}

}  // namespace standin
