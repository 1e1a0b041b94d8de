/*
 * Draws a drawing either as gray pixels, for PNG, or as SVG text. Both routes start from
 * paddedExtents, flip the y axis because drawings count upwards and images downwards, and call
 * entityShapes to break entities into strokes, filled triangles and texts; the SVG route does so
 * just for texts and dimensions and writes the other kinds directly. On the pixel route drawInto
 * fits the shapes into an area of a canvas, which gathers ink coverage and blends it with the
 * background once, in finish. The screenshot adds bars, a frame and two lines of text around the
 * same drawInto.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "png.h"

namespace standin {

namespace {

constexpr double kEntityPen = 1.6;  // pixels
constexpr double kTextPen = 1.2;
constexpr int kMarginPx = 8;

// Black ink is gathered as coverage over a gray background, so strokes that
// overlap (polyline joints, text) do not darken twice.
class canvas {
 public:
  canvas(int w, int h) : w_(w), h_(h), bg_(static_cast<size_t>(w) * h, 255), cov_(static_cast<size_t>(w) * h, 0) {}

  int width() const { return w_; }
  int height() const { return h_; }

  void fillBackground(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x1); ++x) bg_[idx(x, y)] = v;
  }

  // Covers each pixel by the distance from its centre to the segment, which gives soft edges and
  // round ends. With width 1.6 the ink is full up to 0.3 pixels from the line and fades to nothing
  // at 1.3.
  void stroke(vec2 a, vec2 b, double width) {
    double r = width / 2;
    double dx = b.x - a.x, dy = b.y - a.y;
    double l2 = dx * dx + dy * dy;
    auto eval = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
      double px = x + 0.5, py = y + 0.5;
      // A zero-length segment has no direction to project on; t = 0 measures from the point itself
      // and leaves a round dot.
      double t = l2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / l2, 0.0, 1.0) : 0;
      double dist = std::hypot(px - (a.x + dx * t), py - (a.y + dy * t));
      cover(x, y, r + 0.5 - dist);
    };
    bool flat = std::fabs(dx) >= std::fabs(dy);
    // Walk the major axis; across it only a band around the line can be hit.
    double lo = flat ? std::min(a.x, b.x) : std::min(a.y, b.y);
    double hi = flat ? std::max(a.x, b.x) : std::max(a.y, b.y);
    double major = flat ? dx : dy, minor = flat ? dy : dx;
    double start = flat ? a.x : a.y, across = flat ? a.y : a.x;
    // A slanted line cuts the minor axis in a wider strip, by length / |major|: about 1.41 times r
    // at 45 degrees. The extra 2 pixels leave room for the soft edge and rounding.
    double band = r * (l2 > 0 ? std::sqrt(l2) / std::fabs(major) : 1) + 2;
    int limit = flat ? w_ : h_;
    int limitAcross = flat ? h_ : w_;
    // Clamped while still a double, since converting a value outside the range of int is
    // undefined. The bounds may land one pixel off the canvas, which eval rejects.
    int m0 = static_cast<int>(std::floor(std::clamp(lo - r - 1, -1.0, static_cast<double>(limit))));
    int m1 = static_cast<int>(std::ceil(std::clamp(hi + r + 1, -1.0, static_cast<double>(limit))));
    for (int m = m0; m <= m1; ++m) {
      // Beyond the ends, the band stays at the end point's height so that the round caps are
      // reached.
      double c = std::clamp(m + 0.5, lo, hi);
      double at = major != 0 ? across + (c - start) * minor / major : across;
      int n0 = static_cast<int>(std::floor(std::clamp(at - band, -1.0, static_cast<double>(limitAcross))));
      int n1 = static_cast<int>(std::ceil(std::clamp(at + band, -1.0, static_cast<double>(limitAcross))));
      for (int n = n0; n <= n1; ++n) flat ? eval(m, n) : eval(n, m);
    }
  }

  void fillTriangle(vec2 a, vec2 b, vec2 c) {
    double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // Besides skipping slivers, this keeps edge from dividing by zero, since two equal corners
    // give area 0.
    if (std::fabs(area) < 1e-9) return;
    // Makes the edge distances positive inside for either winding of the corners.
    double sign = area > 0 ? 1 : -1;
    auto edge = [&](vec2 p, vec2 q, double x, double y) {
      double l = std::hypot(q.x - p.x, q.y - p.y);
      return sign * ((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x)) / l;
    };
    auto clampX = [&](double v) { return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(w_))); };
    auto clampY = [&](double v) { return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(h_))); };
    int x0 = clampX(std::floor(std::min({a.x, b.x, c.x}) - 1)), x1 = clampX(std::ceil(std::max({a.x, b.x, c.x}) + 1));
    int y0 = clampY(std::floor(std::min({a.y, b.y, c.y}) - 1)), y1 = clampY(std::ceil(std::max({a.y, b.y, c.y}) + 1));
    for (int y = std::max(0, y0); y <= std::min(h_ - 1, y1); ++y) {
      for (int x = std::max(0, x0); x <= std::min(w_ - 1, x1); ++x) {
        double px = x + 0.5, py = y + 0.5;
        // The smallest of the three signed distances tells how deep the pixel centre lies inside;
        // a centre exactly on an edge gets half coverage.
        double d = std::min({edge(a, b, px, py), edge(b, c, px, py), edge(c, a, px, py)});
        cover(x, y, d + 0.5);
      }
    }
  }

  std::vector<uint8_t> finish() const {
    std::vector<uint8_t> out(bg_.size());
    // Blends towards black, with 127 added to round to nearest: background 210 under coverage 128
    // gives (210 * 127 + 127) / 255 = 105.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((bg_[i] * (255 - cov_[i]) + 127) / 255);
    return out;
  }

 private:
  size_t idx(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x); }

  // Keeps the strongest coverage instead of adding, so drawing order does not matter. x and y must
  // be on the canvas; both callers see to that.
  void cover(int x, int y, double c) {
    if (c <= 0) return;
    uint8_t v = static_cast<uint8_t>(std::lround(std::min(c, 1.0) * 255));
    uint8_t& cell = cov_[idx(x, y)];
    cell = std::max(cell, v);
  }

  int w_, h_;
  std::vector<uint8_t> bg_;
  std::vector<uint8_t> cov_;
};

// The drawing's box grown by a small border, so nothing touches the edge.
std::optional<box> paddedExtents(const drawing& d) {
  std::optional<box> b = extents(d);
  if (!b) return b;
  double pad = std::max(b->max.x - b->min.x, b->max.y - b->min.y) * 0.02;
  // A single point has no size. The fixed border gives the box an area, so the divisions by its
  // width and height in the callers stay finite.
  if (pad <= 0) pad = 1;
  b->min.x -= pad;
  b->min.y -= pad;
  b->max.x += pad;
  b->max.y += pad;
  return b;
}

void strokePath(canvas& c, const std::vector<vec2>& path, double pen) {
  // A path of one point has no segment, so it is drawn as a dot; an empty path draws nothing.
  if (path.size() == 1) c.stroke(path[0], path[0], pen);
  for (size_t i = 0; i + 1 < path.size(); ++i) c.stroke(path[i], path[i + 1], pen);
}

// Draws the drawing centred in the pixel area, fit to it keeping the aspect.
void drawInto(canvas& c, const drawing& d, int ax, int ay, int aw, int ah) {
  std::optional<box> b = paddedExtents(d);
  if (!b || aw <= 2 * kMarginPx || ah <= 2 * kMarginPx) return;
  double bw = b->max.x - b->min.x, bh = b->max.y - b->min.y;
  double iw = aw - 2 * kMarginPx, ih = ah - 2 * kMarginPx;
  // The tighter axis sets the scale, and ox and oy share out the space left on the other one.
  double s = std::min(iw / bw, ih / bh);
  double ox = ax + kMarginPx + (iw - bw * s) / 2;
  double oy = ay + kMarginPx + (ih - bh * s) / 2;
  auto map = [&](vec2 p) { return vec2{ox + (p.x - b->min.x) * s, oy + (b->max.y - p.y) * s}; };
  auto mapAll = [&](std::vector<vec2> path) {
    for (vec2& p : path) p = map(p);
    return path;
  };
  shapes sh;
  // 1.5 / s is the length of 1.5 pixels in drawing units.
  for (const entity& e : d.entities) entityShapes(e, d.metric, sh, 1.5 / s);
  for (const auto& path : sh.strokes) strokePath(c, mapAll(path), kEntityPen);
  for (const auto& f : sh.fills) c.fillTriangle(map(f[0]), map(f[1]), map(f[2]));
  for (const placedText& t : sh.texts)
    for (const auto& path : textStrokes(t)) strokePath(c, mapAll(path), kTextPen);
}

// Text in pixel coordinates (y down), for the screenshot's frame.
void pixelText(canvas& c, const std::string& text, double x, double baseline, double height) {
  placedText t;
  // textStrokes works with y up, so the baseline goes in negated and every point is negated back
  // below. That leaves the letters upright at the requested pixel row.
  t.at = {x, -baseline};
  t.height = height;
  t.text = text;
  for (auto path : textStrokes(t)) {
    for (vec2& p : path) p.y = -p.y;
    strokePath(c, path, kTextPen);
  }
}

std::string svgNum(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters other than tab are dropped, line breaks included. The unsigned cast
        // lets bytes from 0x80 up through, so UTF-8 text survives.
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') out += ch;
    }
  }
  return out;
}

}  // namespace

grayImage renderDrawing(const drawing& d, int width) {
  width = std::clamp(width, kMinRenderWidth, kMaxRenderWidth);
  // Page shape for a drawing without extents.
  int height = width * 5 / 8;
  if (std::optional<box> b = paddedExtents(d)) {
    double aspect = (b->max.y - b->min.y) / (b->max.x - b->min.x);
    // The margins are taken off before applying the aspect and put back after, so the drawing
    // fills both directions. Width 800 and aspect 0.5 give 784 * 0.5 + 16 = 408 before clamping.
    double inner = (width - 2 * kMarginPx) * aspect + 2 * kMarginPx;
    // A tall, narrow drawing is fit into a page at most twice as high as wide.
    height = static_cast<int>(std::lround(std::clamp(inner, static_cast<double>(kMinRenderWidth), 2.0 * width)));
  }
  canvas c(width, height);
  drawInto(c, d, 0, 0, width, height);
  return {width, height, c.finish()};
}

std::string renderPng(const drawing& d, int width) {
  grayImage img = renderDrawing(d, width);
  return encodePng(img.width, img.height, img.pixels);
}

std::string screenshotPng(const drawing& d) {
  constexpr int kW = 1024, kH = 768, kBar = 30, kStatus = 22;
  canvas c(kW, kH);
  c.fillBackground(0, 0, kW, kBar, 210);
  c.fillBackground(0, kH - kStatus, kW, kH, 232);
  pixelText(c, "Draftmill 0.20.1 (stand-in) - headless view", 12, 21, 12);
  std::string status = "Entities: " + std::to_string(d.entities.size()) + "   Layer: " + d.currentLayer +
                       "   Units: " + (d.metric ? "mm" : "inch");
  pixelText(c, status, 12, kH - 6, 10);
  // Half-pixel positions put a line of width 1 on exactly one row or column: y = 30.5 fills row 30
  // and leaves its neighbours untouched.
  double top = kBar + 0.5, bottom = kH - kStatus - 0.5;
  std::vector<vec2> frame{{0.5, top}, {kW - 0.5, top}, {kW - 0.5, bottom}, {0.5, bottom}, {0.5, top}};
  strokePath(c, frame, 1);
  // The area starts one pixel inside the frame on each side: rows 31 to 744, between the frame
  // lines on rows 30 and 745.
  drawInto(c, d, 1, kBar + 1, kW - 2, kH - kBar - kStatus - 2);
  return encodePng(kW, kH, c.finish());
}

std::string writeSvg(const drawing& d) {
  // An empty drawing still gets a valid page, 100 by 62.5 units.
  box b = paddedExtents(d).value_or(box{{0, 0}, {100, 62.5}});
  double bw = b.max.x - b.min.x, bh = b.max.y - b.min.y;
  auto X = [&](double x) { return svgNum(x - b.min.x); };
  auto Y = [&](double y) { return svgNum(b.max.y - y); };
  // The pen grows with the drawing but never falls below a minimum in its own unit: 1000 mm across
  // gives 1.5, while 100 mm would give 0.15 and gets 0.18.
  double pen = std::max(std::max(bw, bh) * 0.0015, d.metric ? 0.18 : 0.007);
  const char* unit = d.metric ? "mm" : "in";
  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The viewBox repeats the physical size, so one SVG unit is one drawing unit and coordinates
  // need no scaling.
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svgNum(bw) + unit + "\" height=\"" + svgNum(bh) + unit +
       "\" viewBox=\"0 0 " + svgNum(bw) + " " + svgNum(bh) + "\">\n";
  o += "<!-- written by draftmill-standin (a stand-in for tests and demos) -->\n";
  o += "<rect x=\"0\" y=\"0\" width=\"" + svgNum(bw) + "\" height=\"" + svgNum(bh) + "\" fill=\"white\"/>\n";
  o += "<g fill=\"none\" stroke=\"black\" stroke-width=\"" + svgNum(pen) +
       "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  auto points = [&](const std::vector<vec2>& path) {
    std::string s;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i) s += ' ';
      s += X(path[i].x);
      s += ',';
      s += Y(path[i].y);
    }
    return s;
  };
  auto text = [&](const placedText& t, const std::string& layer) {
    // Dividing by 0.7 turns the letter height into a font size, taking capitals as 0.7 of it:
    // height 3.5 gives 5.
    std::string s = "<text data-layer=\"" + xmlEscape(layer) + "\" x=\"" + X(t.at.x) + "\" y=\"" + Y(t.at.y) +
                    "\" font-size=\"" + svgNum(t.height / 0.7) + "\"";
    if (t.centred) s += " text-anchor=\"middle\"";
    // SVG turns clockwise for positive angles because its y axis points down, hence the minus
    // sign. The rotation is about the text's own anchor.
    if (t.angle != 0) s += " transform=\"rotate(" + svgNum(-t.angle) + " " + X(t.at.x) + " " + Y(t.at.y) + ")\"";
    return s + ">" + xmlEscape(t.text) + "</text>\n";
  };
  // Texts are collected apart and written in a second group, since the first group's attributes
  // would outline the letters instead of filling them.
  std::string texts;
  for (const entity& e : d.entities) {
    std::string layer = " data-layer=\"" + xmlEscape(e.layer) + "\"";
    switch (e.type) {
      case entityType::kLine:
      case entityType::kPolyline:
        // This break leaves the switch, so an entity without points is skipped and the loop goes
        // on.
        if (e.pts.empty()) break;
        o += std::string(e.closed ? "<polygon" : "<polyline") + layer + " points=\"" + points(e.pts) + "\"/>\n";
        break;
      case entityType::kCircle:
        if (e.pts.empty()) break;
        o += "<circle" + layer + " cx=\"" + X(e.pts[0].x) + "\" cy=\"" + Y(e.pts[0].y) + "\" r=\"" + svgNum(e.radius) +
             "\"/>\n";
        break;
      case entityType::kText: {
        shapes sh;
        entityShapes(e, d.metric, sh);
        for (const placedText& t : sh.texts) texts += text(t, e.layer);
        break;
      }
      case entityType::kDimension: {
        shapes sh;
        entityShapes(e, d.metric, sh);
        // The group carries the layer for all strokes and arrow fills of the dimension; its texts
        // end up outside the group and so name the layer themselves.
        o += "<g" + layer + ">\n";
        for (const auto& path : sh.strokes) o += "<polyline points=\"" + points(path) + "\"/>\n";
        for (const auto& f : sh.fills)
          o += "<polygon fill=\"black\" stroke=\"none\" points=\"" + points({f[0], f[1], f[2]}) + "\"/>\n";
        o += "</g>\n";
        for (const placedText& t : sh.texts) texts += text(t, e.layer);
        break;
      }
    }
  }
  o += "</g>\n";
  o += "<g font-family=\"sans-serif\" fill=\"black\" stroke=\"none\">\n" + texts + "</g>\n";
  o += "</svg>\n";
  return o;
}

}  // namespace standin
