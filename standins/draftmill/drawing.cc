#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace standin {

const char* entityTypeName(entityType t) {
  switch (t) {
    case entityType::kLine:
      return "line";
    case entityType::kPolyline:
      return "polyline";
    case entityType::kCircle:
      return "circle";
    case entityType::kText:
      return "text";
    case entityType::kDimension:
      return "dimension";
  }
  return "line";
}

bool drawing::hasLayer(const std::string& name) const {
  return std::find(layers.begin(), layers.end(), name) != layers.end();
}

void drawing::addLayer(const std::string& name) {
  if (!hasLayer(name)) layers.push_back(name);
}

dimStyle dimStyleFor(bool metric) {
  if (metric) return {2.5, 2.5, 0.625, 1.25, 0.625};
  return {0.125, 0.125, 0.03125, 0.0625, 0.04};
}

namespace {

constexpr double kDeg = std::numbers::pi / 180;

vec2 add(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
vec2 sub(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
vec2 mul(vec2 a, double k) { return {a.x * k, a.y * k}; }
double dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
double len(vec2 a) { return std::hypot(a.x, a.y); }

// Each glyph sits in a cell 4 wide and 6 high (the cap height) on the
// baseline; strokes are separated by blanks, each a run of "xy" digit pairs.
const char* glyph(char c) {
  switch (c) {
    case '0':
    case 'O':
      return "103041453616050110";
    case '1':
      return "152620 1030";
    case '2':
      return "05163645440040";
    case '3':
      return "05163645443313 334241301001";
    case '4':
      return "30360242";
    case '5':
      return "4606033342413000";
    case '6':
      return "36160501103041423303";
    case '7':
      return "064610";
    case '8':
      return "13040516364544331302011030414233";
    case '9':
      return "10304145361605041343";
    case 'A':
      return "002640 1333";
    case 'B':
      return "00063645443303 3342413000";
    case 'C':
      return "4536160501103041";
    case 'D':
      return "00062644422000";
    case 'E':
      return "46060040 0333";
    case 'F':
      return "460600 0333";
    case 'G':
      return "45361605011030414323";
    case 'H':
      return "0006 4046 0343";
    case 'I':
      return "1030 1636 2026";
    case 'J':
      return "1646 3631201001";
    case 'K':
      return "0006 4602 1340";
    case 'L':
      return "060040";
    case 'M':
      return "0006244640";
    case 'N':
      return "00064046";
    case 'P':
      return "00063645443303";
    case 'Q':
      return "103041453616050110 2240";
    case 'R':
      return "00063645443303 2340";
    case 'S':
      return "453616050413334241301001";
    case 'T':
      return "0646 2620";
    case 'U':
      return "060110304146";
    case 'V':
      return "062046";
    case 'W':
      return "0610233046";
    case 'X':
      return "0046 0640";
    case 'Y':
      return "062346 2320";
    case 'Z':
      return "06460040";
    case ' ':
      return "";
    case '.':
      return "2021";
    case ',':
      return "2110";
    case '-':
      return "1333";
    case '+':
      return "1333 2224";
    case '=':
      return "1232 1434";
    case ':':
      return "2122 2425";
    case ';':
      return "2110 2425";
    case '/':
      return "0046";
    case '\\':
      return "0640";
    case '(':
      return "36252130";
    case ')':
      return "16272110";
    case '[':
      return "36161030";
    case ']':
      return "16363010";
    case '_':
      return "0040";
    case '%':
      return "0046 0516 3041";
    case '*':
      return "1234 1432 2125";
    case '\'':
      return "2624";
    case '"':
      return "1614 3634";
    case '?':
      return "05163645442322 2021";
    case '!':
      return "2622 2021";
    case '<':
      return "450341";
    case '>':
      return "054301";
    case '#':
      return "1115 3135 0242 0444";
    case '&':
      return "4014152635340201102042";
    case '@':
      return "3212143432 324245361605011030";
    default:
      return "0040460600";
  }
}

// Code points of s, each as the ASCII character or 0 for anything else.
std::vector<char> glyphChars(const std::string& s) {
  std::vector<char> out;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 0x80 || c < 0x20) {
      out.push_back(0);
      continue;
    }
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
}

std::string trimmedFixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

void dimensionShapes(const entity& e, bool metric, shapes& out) {
  if (e.pts.size() < 3) return;
  dimStyle st = dimStyleFor(metric);
  vec2 p1 = e.pts[0], p2 = e.pts[1], at = e.pts[2];
  vec2 u{std::cos(e.angle * kDeg), std::sin(e.angle * kDeg)};
  vec2 n{-u.y, u.x};
  auto foot = [&](vec2 p) { return add(p, mul(n, dot(sub(at, p), n))); };
  vec2 d1 = foot(p1), d2 = foot(p2);
  for (auto [p, f] : {std::pair{p1, d1}, std::pair{p2, d2}}) {
    double off = dot(sub(f, p), n);
    if (std::fabs(off) < 1e-9) continue;
    vec2 dir = mul(n, off > 0 ? 1 : -1);
    vec2 start = std::fabs(off) > st.extOffset ? add(p, mul(dir, st.extOffset)) : p;
    out.strokes.push_back({start, add(f, mul(dir, st.extBeyond))});
  }
  out.strokes.push_back({d1, d2});
  double span = len(sub(d2, d1));
  if (span > 1e-9) {
    vec2 a = mul(sub(d2, d1), 1 / span);
    double half = st.arrowSize / 6;
    for (auto [tip, dir] : {std::pair{d1, a}, std::pair{d2, mul(a, -1)}}) {
      vec2 base = add(tip, mul(dir, st.arrowSize));
      out.fills.push_back({tip, add(base, mul(n, half)), sub(base, mul(n, half))});
    }
  }
  double ta = std::remainder(e.angle, 360.0);
  if (ta > 90) ta -= 180;
  if (ta <= -90) ta += 180;
  vec2 up{-std::sin(ta * kDeg), std::cos(ta * kDeg)};
  placedText t;
  t.at = add(mul(add(d1, d2), 0.5), mul(up, st.textGap));
  t.height = st.textHeight;
  t.angle = ta;
  t.centred = true;
  t.text = dimText(e, metric);
  out.texts.push_back(std::move(t));
}

}  // namespace

double dimMeasurement(const entity& dim) {
  if (dim.pts.size() < 2) return 0;
  vec2 u{std::cos(dim.angle * kDeg), std::sin(dim.angle * kDeg)};
  return std::fabs(dot(sub(dim.pts[1], dim.pts[0]), u));
}

std::string dimText(const entity& dim, bool metric) {
  if (!dim.text.empty() && dim.text != "<>") return dim.text;
  return trimmedFixed(dimMeasurement(dim), metric ? 2 : 3);
}

void entityShapes(const entity& e, bool metric, shapes& out, double segLen) {
  switch (e.type) {
    case entityType::kLine:
    case entityType::kPolyline: {
      if (e.pts.empty()) return;
      std::vector<vec2> path = e.pts;
      if (e.closed && path.size() > 2) path.push_back(path.front());
      out.strokes.push_back(std::move(path));
      return;
    }
    case entityType::kCircle: {
      if (e.pts.empty()) return;
      int n = 72;
      if (segLen > 0)
        n = static_cast<int>(std::clamp(std::ceil(2 * std::numbers::pi * e.radius / segLen), 24.0, 1440.0));
      std::vector<vec2> path;
      for (int i = 0; i <= n; ++i) {
        double a = 2 * std::numbers::pi * i / n;
        path.push_back({e.pts[0].x + e.radius * std::cos(a), e.pts[0].y + e.radius * std::sin(a)});
      }
      out.strokes.push_back(std::move(path));
      return;
    }
    case entityType::kText: {
      if (e.pts.empty()) return;
      placedText t;
      t.at = e.pts[0];
      t.height = e.height;
      t.angle = e.angle;
      t.text = e.text;
      out.texts.push_back(std::move(t));
      return;
    }
    case entityType::kDimension:
      dimensionShapes(e, metric, out);
      return;
  }
}

double textWidth(const std::string& text, double height) {
  size_t n = glyphChars(text).size();
  return n == 0 ? 0 : (static_cast<double>(n) * 6 - 2) * height / 6;
}

std::vector<std::vector<vec2>> textStrokes(const placedText& t) {
  std::vector<std::vector<vec2>> out;
  double s = t.height / 6;
  vec2 u{std::cos(t.angle * kDeg), std::sin(t.angle * kDeg)};
  vec2 v{-u.y, u.x};
  double x0 = t.centred ? -textWidth(t.text, t.height) / 2 : 0;
  auto place = [&](double lx, double ly) { return add(t.at, add(mul(u, lx), mul(v, ly))); };
  std::vector<char> chars = glyphChars(t.text);
  for (size_t i = 0; i < chars.size(); ++i) {
    double cx = x0 + static_cast<double>(i) * 6 * s;
    const char* g = glyph(chars[i]);
    std::vector<vec2> path;
    for (const char* p = g;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (path.size() > 1) out.push_back(std::move(path));
        path.clear();
        if (*p == '\0') break;
        continue;
      }
      if (p[1] == '\0' || p[1] == ' ') break;
      path.push_back(place(cx + (p[0] - '0') * s, (p[1] - '0') * s));
      ++p;
    }
  }
  return out;
}

std::optional<box> extents(const drawing& d) {
  shapes sh;
  for (const entity& e : d.entities) entityShapes(e, d.metric, sh);
  std::optional<box> b;
  auto take = [&](vec2 p) {
    if (!b) {
      b = box{p, p};
      return;
    }
    b->min.x = std::min(b->min.x, p.x);
    b->min.y = std::min(b->min.y, p.y);
    b->max.x = std::max(b->max.x, p.x);
    b->max.y = std::max(b->max.y, p.y);
  };
  for (const auto& s : sh.strokes)
    for (vec2 p : s) take(p);
  for (const auto& f : sh.fills)
    for (vec2 p : f) take(p);
  for (const placedText& t : sh.texts) {
    double w = textWidth(t.text, t.height);
    if (w == 0) continue;
    vec2 u{std::cos(t.angle * kDeg), std::sin(t.angle * kDeg)};
    vec2 v{-u.y, u.x};
    double x0 = t.centred ? -w / 2 : 0;
    for (double lx : {x0, x0 + w})
      for (double ly : {0.0, t.height}) take(add(t.at, add(mul(u, lx), mul(v, ly))));
  }
  return b;
}

}  // namespace standin
