// The stand-in's drawing: a flat list of 2D entities on named layers, and the
// geometry every output shares (DXF blocks, SVG, the rasterizer): dimensions
// broken into lines, arrowheads and text, and text broken into pen strokes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct vec2 {
  double x = 0;
  double y = 0;
};

enum class entityType { kLine, kPolyline, kCircle, kText, kDimension };

// The entity's type as the tools name it: "line", "polyline", "circle", "text", "dimension".
const char* entityTypeName(entityType t);

struct entity {
  entityType type = entityType::kLine;
  std::string layer = "0";
  // line: start, end; polyline: its vertices; circle: centre; text: insertion
  // point (left end of the baseline); dimension: first point, second point,
  // a point on the dimension line.
  std::vector<vec2> pts;
  bool closed = false;  // polyline
  double radius = 0;    // circle
  double height = 0;    // text
  double angle = 0;     // degrees: text rotation, dimension line direction
  std::string text;     // text content; for a dimension an override ("" shows the measurement)
};

struct drawing {
  bool metric = true;  // millimetres, else inches
  std::vector<std::string> layers{"0"};
  std::string currentLayer = "0";
  std::vector<entity> entities;
  std::vector<std::string> notes;  // what reading a file skipped or doubted

  bool hasLayer(const std::string& name) const;
  void addLayer(const std::string& name);  // no-op when present
};

struct box {
  vec2 min;
  vec2 max;
};

// Text placed for drawing: at is the left (or centre) end of the baseline.
struct placedText {
  vec2 at;
  double height = 0;
  double angle = 0;  // degrees
  bool centred = false;
  std::string text;
};

// What an entity looks like, in drawing units.
struct shapes {
  std::vector<std::vector<vec2>> strokes;  // open pen paths; closed ones repeat their first point
  std::vector<std::array<vec2, 3>> fills;  // filled triangles (arrowheads)
  std::vector<placedText> texts;
};

// Sizes of dimension parts, in drawing units.
struct dimStyle {
  double textHeight, arrowSize, extOffset, extBeyond, textGap;
};
dimStyle dimStyleFor(bool metric);

double dimMeasurement(const entity& dim);
std::string dimText(const entity& dim, bool metric);

// Adds the entity's look to out; circles become polygons fine enough for
// segLen (drawing units per segment), or 72 segments when segLen is 0.
void entityShapes(const entity& e, bool metric, shapes& out, double segLen = 0);

// Pen strokes of a text in the stand-in's own simple stroke font.
std::vector<std::vector<vec2>> textStrokes(const placedText& t);
double textWidth(const std::string& text, double height);

// The box around every entity's look, or nothing for an empty drawing.
std::optional<box> extents(const drawing& d);

}  // namespace standin
