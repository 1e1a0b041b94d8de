/*
 * Turns a drawing into ASCII DXF text and parses such text back into a drawing. On the way out,
 * writeDxf appends header, tables, blocks and entities to one buffer as code/value pairs; a
 * dimension appears twice, as a block holding its look and as an entity naming that block. On the
 * way in, splitGroups cuts the text into pairs, reader gathers them into records, and a section is
 * converted when it ends. A malformed number that is needed stops the read with an error string,
 * while entity kinds that cannot be kept are counted and end up as notes.
 */
#include "dxf.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <vector>

#include "file_io.h"
#include "json.h"

namespace standin {

namespace {

constexpr double kDeg = std::numbers::pi / 180;

// Marks the value as a real: a formatted "25" becomes "25.0". Text that already has a point or an
// exponent passes unchanged, since ".0" after "1e+20" would spoil the number.
std::string dxfNumber(double v) {
  std::string s = formatNumber(v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Non-ASCII characters travel as \U+XXXX escapes, which DXF readers decode
// whatever code page they assume; line breaks cannot appear in a value.
std::string dxfText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Each control character becomes one space. A raw line break would split the value over two
      // lines and shift every code/value pair after it.
      out += c < 0x20 ? ' ' : static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte gives the length n and the top bits, and each continuation byte adds six more.
    // Bytes C3 A9 give 3, then (3 << 6) | 29 hex = E9, written as \U+00E9. A stray continuation
    // byte matches no branch, so n stays 1 and the check below rejects it.
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0)
      n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c < 0xF0)
      n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c < 0xF8)
      n = 4, cp = c & 0x07;
    // The length is tested before the loop, so a sequence cut off by the end of the string is
    // never read past its end.
    bool ok = n > 1 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      // Only the offending lead byte is replaced by U+FFFD. Stepping one byte lets decoding pick
      // up again at the next character instead of swallowing it.
      cp = 0xFFFD;
      n = 1;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\U+%04X", static_cast<unsigned>(cp));
    out += buf;
    i += n;
  }
  return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Undoes \U+XXXX and the %% codes for degree, plus-minus and diameter.
std::string plainText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // An escape takes seven characters, three for the prefix and four hex digits. If strtoul does
    // not consume all four, control falls through and the backslash is copied as ordinary text.
    if (s.substr(i, 3) == "\\U+" && i + 7 <= s.size()) {
      std::string hex(s.substr(i + 3, 4));
      char* end = nullptr;
      unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 4) {
        appendUtf8(out, static_cast<uint32_t>(cp));
        i += 7;
        continue;
      }
    }
    if (s.substr(i, 2) == "%%" && i + 3 <= s.size()) {
      char c = s[i + 2];
      const char* sub = c == 'd' || c == 'D'   ? "\xC2\xB0"
                        : c == 'p' || c == 'P' ? "\xC2\xB1"
                        : c == 'c' || c == 'C' ? "\xC3\x98"
                        : c == '%'             ? "%"
                                               : nullptr;
      // An unknown letter after %% leaves sub null, so the characters are copied one by one as
      // they stand. "45%%d" becomes 45 and a degree sign, while "%%u" stays "%%u".
      if (sub) {
        out += sub;
        i += 3;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// Collects the output as code line, value line, code line and so on. Readers pair lines by
// position alone, so everything must go through pair, which adds both lines together.
class dxfOut {
 public:
  void pair(int code, std::string_view value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d", code);
    out_ += buf;
    out_ += "\r\n";
    out_ += value;
    out_ += "\r\n";
  }
  void pair(int code, double v) { pair(code, std::string_view(dxfNumber(v))); }
  // Integers need a method of their own: pair(70, 1) would pick the double overload and write a
  // real where the format wants a whole number.
  void pairInt(int code, long v) { pair(code, std::string_view(std::to_string(v))); }
  // X, Y and Z sit ten codes apart, so point(11, p) writes groups 11, 21 and 31. The drawing is
  // flat, hence the fixed zero for Z.
  void point(int code, vec2 p) {
    pair(code, p.x);
    pair(code + 10, p.y);
    pair(code + 20, 0.0);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

void writeLine(dxfOut& o, const std::string& layer, vec2 a, vec2 b) {
  o.pair(0, "LINE");
  o.pair(8, layer);
  o.point(10, a);
  o.point(11, b);
}

void writeText(dxfOut& o, const std::string& layer, const placedText& t) {
  o.pair(0, "TEXT");
  o.pair(8, layer);
  // Group 10 is the left end of the baseline even for centred text, so the insertion point moves
  // back half the text width along the text's direction. With width 10, angle 90 and centre (0,
  // 0), it lands on (0, -5).
  vec2 start = t.at;
  if (t.centred) {
    double w = textWidth(t.text, t.height) / 2;
    start = {t.at.x - w * std::cos(t.angle * kDeg), t.at.y - w * std::sin(t.angle * kDeg)};
  }
  o.point(10, start);
  o.pair(40, t.height);
  o.pair(1, dxfText(t.text));
  if (t.angle != 0) o.pair(50, t.angle);
  o.pair(7, "STANDARD");
  // Alignment code 1 means centred, and group 11 then carries the true centre. The reader below
  // uses neither; it relies on the left end in group 10.
  if (t.centred) {
    o.pairInt(72, 1);
    o.point(11, t.at);
  }
}

void writeDimBlock(dxfOut& o, const entity& e, bool metric, const std::string& name) {
  o.pair(0, "BLOCK");
  o.pair(8, "0");
  o.pair(2, name);
  o.pairInt(70, 1);
  o.point(10, {0, 0});
  o.pair(3, name);
  // The block's contents come from entityShapes, so the DXF shows a dimension with the same lines,
  // arrowheads and text as other users of that function.
  shapes sh;
  entityShapes(e, metric, sh);
  // A path of n points gives n - 1 LINE records. Closed paths repeat their first point, so they
  // need no extra closing segment. Writing i + 1 < size keeps an empty path from wrapping the
  // unsigned size below zero.
  for (const auto& s : sh.strokes)
    for (size_t i = 0; i + 1 < s.size(); ++i) writeLine(o, "0", s[i], s[i + 1]);
  for (const auto& f : sh.fills) {
    o.pair(0, "SOLID");
    o.pair(8, "0");
    o.point(10, f[0]);
    o.point(11, f[1]);
    o.point(12, f[2]);
    // SOLID has four corners, so a triangle repeats its third one.
    o.point(13, f[2]);
  }
  for (const placedText& t : sh.texts) writeText(o, "0", t);
  o.pair(0, "ENDBLK");
  o.pair(8, "0");
}

void writeEntity(dxfOut& o, const entity& e, const std::string& dimBlock) {
  switch (e.type) {
    case entityType::kLine:
      // A line without exactly two points writes nothing.
      if (e.pts.size() == 2) writeLine(o, e.layer, e.pts[0], e.pts[1]);
      return;
    case entityType::kPolyline:
      o.pair(0, "POLYLINE");
      o.pair(8, e.layer);
      // Group 66 announces that VERTEX records follow; they run until SEQEND, which must therefore
      // be written even when there are no points.
      o.pairInt(66, 1);
      o.point(10, {0, 0});
      o.pairInt(70, e.closed ? 1 : 0);
      for (vec2 p : e.pts) {
        o.pair(0, "VERTEX");
        o.pair(8, e.layer);
        o.point(10, p);
      }
      o.pair(0, "SEQEND");
      o.pair(8, e.layer);
      return;
    case entityType::kCircle:
      o.pair(0, "CIRCLE");
      o.pair(8, e.layer);
      // A circle or text without a point makes at() throw std::out_of_range, which ends the whole
      // write.
      o.point(10, e.pts.at(0));
      o.pair(40, e.radius);
      return;
    case entityType::kText: {
      placedText t;
      t.at = e.pts.at(0);
      t.height = e.height;
      t.angle = e.angle;
      t.text = e.text;
      writeText(o, e.layer, t);
      return;
    }
    case entityType::kDimension: {
      if (e.pts.size() < 3) return;
      // The definition point is where the second extension line meets the
      // dimension line.
      vec2 n{-std::sin(e.angle * kDeg), std::cos(e.angle * kDeg)};
      // n is the unit normal of the dimension line and off the signed distance from the second
      // point to that line. For angle 0, points (0, 0) and (10, 0) and a line point (3, 5), off is
      // 5 and def is (10, 5). The midpoint (5, 0) then gives along = -5, which puts the text point
      // at (5, 5).
      double off = (e.pts[2].x - e.pts[1].x) * n.x + (e.pts[2].y - e.pts[1].y) * n.y;
      vec2 def{e.pts[1].x + n.x * off, e.pts[1].y + n.y * off};
      vec2 u{std::cos(e.angle * kDeg), std::sin(e.angle * kDeg)};
      vec2 mid{(e.pts[0].x + e.pts[1].x) / 2, (e.pts[0].y + e.pts[1].y) / 2};
      double along = (mid.x - def.x) * u.x + (mid.y - def.y) * u.y;
      o.pair(0, "DIMENSION");
      o.pair(8, e.layer);
      o.pair(2, dimBlock);
      o.point(10, def);
      o.point(11, {def.x + u.x * along, def.y + u.y * along});
      // remainder is 0 at multiples of 90 degrees, which are written as linear (type 0) with their
      // angle in group 50. Others, such as 30, become aligned (type 1). It can be negative, as -30
      // for 60 degrees, hence fabs; the tolerance absorbs rounding.
      bool aligned = std::fabs(std::remainder(e.angle, 90.0)) > 1e-9;
      o.pairInt(70, aligned ? 1 : 0);
      if (!e.text.empty()) o.pair(1, dxfText(e.text));
      o.pair(3, "STANDARD");
      o.point(13, e.pts[0]);
      o.point(14, e.pts[1]);
      if (!aligned) o.pair(50, e.angle);
      return;
    }
  }
}

}  // namespace

std::string writeDxf(const drawing& d) {
  dxfOut o;
  o.pair(999, "written by draftmill-standin (a stand-in for tests and demos)");
  o.pair(0, "SECTION");
  o.pair(2, "HEADER");
  o.pair(9, "$ACADVER");
  o.pair(1, "AC1009");
  o.pair(9, "$INSUNITS");
  // Units code 4 is millimetres and 1 is inches; $MEASUREMENT repeats the choice as 1 for metric
  // and 0 for imperial. The reader looks at $INSUNITS first.
  o.pairInt(70, d.metric ? 4 : 1);
  o.pair(9, "$MEASUREMENT");
  o.pairInt(70, d.metric ? 1 : 0);
  // A drawing without extents gets a box of zeros, so both header variables are still present.
  box ext = extents(d).value_or(box{});
  o.pair(9, "$EXTMIN");
  o.point(10, ext.min);
  o.pair(9, "$EXTMAX");
  o.point(10, ext.max);
  o.pair(9, "$CLAYER");
  o.pair(8, d.currentLayer);
  o.pair(0, "ENDSEC");

  o.pair(0, "SECTION");
  o.pair(2, "TABLES");
  o.pair(0, "TABLE");
  o.pair(2, "LTYPE");
  o.pairInt(70, 1);
  o.pair(0, "LTYPE");
  o.pair(2, "CONTINUOUS");
  o.pairInt(70, 0);
  o.pair(3, "Solid line");
  o.pairInt(72, 65);
  o.pairInt(73, 0);
  o.pair(40, 0.0);
  o.pair(0, "ENDTAB");
  o.pair(0, "TABLE");
  o.pair(2, "LAYER");
  // Group 70 of a table gives its entry count. The layers refer to the CONTINUOUS line type by
  // name, which the table before this one defines.
  o.pairInt(70, static_cast<long>(d.layers.size()));
  for (const std::string& l : d.layers) {
    o.pair(0, "LAYER");
    o.pair(2, l);
    o.pairInt(70, 0);
    o.pairInt(62, 7);
    o.pair(6, "CONTINUOUS");
  }
  o.pair(0, "ENDTAB");
  o.pair(0, "TABLE");
  o.pair(2, "STYLE");
  o.pairInt(70, 1);
  // Every TEXT names this STANDARD style, and every DIMENSION names the STANDARD dimension style
  // below, so renaming either means changing the entity writers too.
  o.pair(0, "STYLE");
  o.pair(2, "STANDARD");
  o.pairInt(70, 0);
  o.pair(40, 0.0);
  o.pair(41, 1.0);
  o.pair(50, 0.0);
  o.pairInt(71, 0);
  o.pair(42, dimStyleFor(d.metric).textHeight);
  o.pair(3, "txt");
  o.pair(4, "");
  o.pair(0, "ENDTAB");
  o.pair(0, "TABLE");
  o.pair(2, "DIMSTYLE");
  o.pairInt(70, 1);
  o.pair(0, "DIMSTYLE");
  o.pair(2, "STANDARD");
  o.pairInt(70, 0);
  o.pair(0, "ENDTAB");
  o.pair(0, "ENDSEC");

  // Runs parallel to d.entities. Only dimensions get a name, counted among themselves: line,
  // dimension, circle, dimension gives "", "*D1", "", "*D2". The entity loop below looks names up
  // by the same index, so the blocks are named and written first.
  std::vector<std::string> blockNames(d.entities.size());
  o.pair(0, "SECTION");
  o.pair(2, "BLOCKS");
  int dims = 0;
  for (size_t i = 0; i < d.entities.size(); ++i) {
    if (d.entities[i].type != entityType::kDimension) continue;
    blockNames[i] = "*D" + std::to_string(++dims);
    writeDimBlock(o, d.entities[i], d.metric, blockNames[i]);
  }
  o.pair(0, "ENDSEC");

  o.pair(0, "SECTION");
  o.pair(2, "ENTITIES");
  for (size_t i = 0; i < d.entities.size(); ++i) writeEntity(o, d.entities[i], blockNames[i]);
  o.pair(0, "ENDSEC");
  o.pair(0, "EOF");
  return o.take();
}

namespace {

// One code/value pair. The value keeps its spaces, because it may be text or a layer name; callers
// trim it where they expect a keyword or a number. The line number serves error messages.
struct group {
  int code;
  std::string value;
  size_t line;  // of the value, counted from 1
};

// One group 0 and the pairs that follow it, in file order. Repeated codes are kept, which
// LWPOLYLINE vertices depend on. first returns a pointer into groups, or null when the code is
// absent, so groups must not change while it is in use.
struct record {
  std::string type;
  std::vector<group> groups;

  const group* first(int code) const {
    for (const group& g : groups)
      if (g.code == code) return &g;
    return nullptr;
  }
};

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::expected<std::vector<group>, std::string> splitGroups(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
  std::vector<group> out;
  // Even indexes hold codes, odd ones values. Codes are trimmed because they are often padded, as
  // in "  0", and the whole line must then be a number from 0 to 1071, so binary or unrelated text
  // usually fails on its first line.
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::string code = trimmed(lines[i]);
    char* end = nullptr;
    long c = std::strtol(code.c_str(), &end, 10);
    if (code.empty() || end != code.c_str() + code.size() || c < 0 || c > 1071) {
      return std::unexpected("not an ASCII DXF file: line " + std::to_string(i + 1) + " is not a group code");
    }
    if (i + 1 >= lines.size()) {
      return std::unexpected("truncated DXF file: group code at line " + std::to_string(i + 1) + " has no value");
    }
    // With i counted from 0 and lines from 1, the code is on line i + 1 and its value on line i +
    // 2.
    out.push_back({static_cast<int>(c), std::string(lines[i + 1]), i + 2});
  }
  return out;
}

std::expected<double, std::string> number(const group& g) {
  std::string s = trimmed(g.value);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole value must be a number, so "12abc" and an empty value fail. isfinite also turns away
  // "inf", "nan" and overflowing input such as "1e999".
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) {
    return std::unexpected("bad number " + quoteJSON(g.value) + " at line " + std::to_string(g.line));
  }
  return v;
}

// Holds the drawing being built and what finishNotes needs at the end. run moves the drawing out,
// so a reader serves for one text only, as readDxf uses it.
class reader {
 public:
  std::expected<drawing, std::string> run(std::string_view text) {
    auto groups = splitGroups(text);
    if (!groups) return std::unexpected(groups.error());
    bool sawSection = false;
    // Tracks the state: empty means outside a section, "?" means SECTION was seen and its name in
    // group 2 is awaited, and anything else is the name.
    std::string section;
    std::vector<record> records;
    for (group& g : *groups) {
      if (g.code == 0) {
        std::string type = trimmed(g.value);
        // A section is converted only here, once its records are complete. EOF closes an open
        // section as well, so a file lacking just the last ENDSEC loses nothing.
        if (!section.empty() && (type == "ENDSEC" || type == "EOF")) {
          if (auto r = sectionDone(section, records); !r) return std::unexpected(r.error());
          section.clear();
          records.clear();
        }
        if (type == "EOF") break;
        if (type == "SECTION") {
          sawSection = true;
          section = "?";
          continue;
        }
        if (type == "ENDSEC") continue;
        records.push_back({type, {}});
        continue;
      }
      if (section == "?" && g.code == 2) {
        section = trimmed(g.value);
        records.push_back({"", {}});  // collects the groups before the first entity (the header's variables)
        continue;
      }
      // Pairs before the first record, such as a leading 999 comment, have nowhere to go and are
      // dropped.
      if (!records.empty()) records.back().groups.push_back(std::move(g));
    }
    // Reached with an open section only when the text ran out before ENDSEC or EOF. What was
    // gathered is still converted, and a note records the early end.
    if (!section.empty()) {
      if (auto r = sectionDone(section, records); !r) return std::unexpected(r.error());
      d_.notes.push_back("the file ends without ENDSEC/EOF");
    }
    if (!sawSection) return std::unexpected(std::string("not a DXF file: it has no SECTION"));
    finishNotes();
    if (!d_.hasLayer(d_.currentLayer)) d_.currentLayer = "0";
    return std::move(d_);
  }

 private:
  // Sections other than these three are ignored. That includes BLOCKS: a dimension's look is not
  // read back, since it can be worked out again from the entity.
  std::expected<void, std::string> sectionDone(const std::string& name, std::vector<record>& recs) {
    if (name == "HEADER") return header(recs);
    if (name == "TABLES") {
      for (const record& r : recs)
        if (r.type == "LAYER")
          if (const group* n = r.first(2)) d_.addLayer(n->value);
      return {};
    }
    if (name == "ENTITIES") return entities(recs);
    return {};
  }

  // The header is one record of "$NAME" variables each followed by its value groups.
  std::expected<void, std::string> header(const std::vector<record>& recs) {
    std::optional<long> insunits, measurement;
    for (const record& r : recs) {
      // Only the group right after a variable's name is looked at, which suffices for the
      // single-valued variables wanted here. Stopping at i + 1 leaves a name at the very end
      // without a value unread.
      for (size_t i = 0; i + 1 < r.groups.size(); ++i) {
        if (r.groups[i].code != 9) continue;
        std::string var = trimmed(r.groups[i].value);
        const group& v = r.groups[i + 1];
        if (var == "$INSUNITS" || var == "$MEASUREMENT") {
          auto n = number(v);
          if (!n) return std::unexpected(n.error());
          (var == "$INSUNITS" ? insunits : measurement) = static_cast<long>(*n);
        } else if (var == "$CLAYER") {
          clayer_ = v.value;
        }
      }
    }
    // Code 0 means unitless, so it defers to $MEASUREMENT; with neither, the drawing stays metric.
    // Feet (2) read as inches and centimetres (5) as millimetres: coordinates are not rescaled,
    // and the note tells the user.
    if (insunits && *insunits != 0) {
      // Inches, feet, miles, microinches, mils and yards are the imperial codes.
      long u = *insunits;
      d_.metric = !(u == 1 || u == 2 || u == 3 || u == 8 || u == 9 || u == 10);
      if (u != 1 && u != 4) {
        d_.notes.push_back("units code " + std::to_string(u) + " read as " + (d_.metric ? "millimetres" : "inches"));
      }
    } else if (measurement) {
      d_.metric = *measurement != 0;
    }
    return {};
  }

  // Takes X from code and Y from code + 10, so 13 reads groups 13 and 23; Z is ignored. A missing
  // axis keeps the fallback, and if a code repeats the last one wins, unlike real, which takes the
  // first.
  std::expected<vec2, std::string> point(const record& r, int code, vec2 fallback = {}) {
    vec2 p = fallback;
    for (const group& g : r.groups) {
      if (g.code != code && g.code != code + 10) continue;
      auto n = number(g);
      if (!n) return std::unexpected(n.error());
      (g.code == code ? p.x : p.y) = *n;
    }
    return p;
  }

  std::expected<double, std::string> real(const record& r, int code, double fallback = 0) {
    const group* g = r.first(code);
    if (!g) return fallback;
    return number(*g);
  }

  // A missing group gives 0, so absent flags read as no bits set. The value passes through number,
  // so "1.0" is accepted as 1.
  std::expected<long, std::string> integer(const record& r, int code) {
    auto v = real(r, code);
    if (!v) return std::unexpected(v.error());
    return static_cast<long>(*v);
  }

  void skip(const std::string& why) { ++skipped_[why]; }

  // Starts an entity and registers its layer, so layers that the TABLES section does not list
  // still exist in the drawing. Without group 8 the entity goes on layer "0".
  entity base(const record& r, entityType t) {
    entity e;
    e.type = t;
    if (const group* l = r.first(8)) e.layer = l->value;
    d_.addLayer(e.layer);
    return e;
  }

  std::expected<void, std::string> entities(const std::vector<record>& recs) {
    // Points into d_.entities, so it would dangle once that vector grows. It is cleared at each
    // record other than VERTEX, before anything can be pushed, and vertices themselves add no
    // entity.
    entity* poly = nullptr;
    for (const record& r : recs) {
      if (r.type.empty()) continue;  // groups before the first entity
      if (poly && r.type != "VERTEX") poly = nullptr;
      auto paper = integer(r, 67);
      if (!paper) return std::unexpected(paper.error());
      // Group 67 set to 1 marks paper space. VERTEX and SEQEND are left out of the count so that a
      // skipped polyline counts once; its vertices are dropped below because poly is null.
      if (*paper == 1 && r.type != "VERTEX" && r.type != "SEQEND") {
        skip(r.type + " in paper space");
        continue;
      }
      if (r.type == "LINE") {
        auto a = point(r, 10), b = point(r, 11);
        if (!a || !b) return std::unexpected(!a ? a.error() : b.error());
        entity e = base(r, entityType::kLine);
        e.pts = {*a, *b};
        d_.entities.push_back(std::move(e));
      } else if (r.type == "CIRCLE") {
        auto c = point(r, 10);
        auto rad = real(r, 40);
        if (!c || !rad) return std::unexpected(!c ? c.error() : rad.error());
        entity e = base(r, entityType::kCircle);
        e.pts = {*c};
        e.radius = *rad;
        d_.entities.push_back(std::move(e));
      } else if (r.type == "TEXT" || r.type == "MTEXT") {
        if (auto t = text(r); !t) return t;
      } else if (r.type == "POLYLINE") {
        auto flags = integer(r, 70);
        if (!flags) return std::unexpected(flags.error());
        // Bits 16 and 64 mark polygon and polyface meshes, whose vertices do not form one path.
        // poly stays null, so those vertices are passed over too.
        if (*flags & (16 | 64)) {
          skip("POLYLINE mesh");
          continue;
        }
        entity e = base(r, entityType::kPolyline);
        e.closed = *flags & 1;
        d_.entities.push_back(std::move(e));
        poly = &d_.entities.back();
      } else if (r.type == "VERTEX") {
        if (!poly) continue;
        auto flags = integer(r, 70);
        auto p = point(r, 10);
        if (!flags || !p) return std::unexpected(!flags ? flags.error() : p.error());
        if (*flags & 16) continue;  // a spline's frame point, not on the curve
        // Group 42 bends the segment that starts at this vertex. Its value is not used, and the
        // flag makes finishNotes report it.
        if (r.first(42)) bulges_ = true;
        poly->pts.push_back(*p);
      } else if (r.type == "SEQEND") {
        poly = nullptr;
      } else if (r.type == "LWPOLYLINE") {
        auto flags = integer(r, 70);
        if (!flags) return std::unexpected(flags.error());
        entity e = base(r, entityType::kPolyline);
        e.closed = *flags & 1;
        // All vertices sit in one record as repeated 10/20 pairs, so point cannot be used. Each 10
        // opens a vertex with Y 0 and the next 20 fills it in: 10=1, 20=2, 10=3, 20=4 gives (1, 2)
        // and (3, 4). A 20 before any 10 is ignored.
        for (const group& g : r.groups) {
          if (g.code != 10 && g.code != 20) continue;
          auto n = number(g);
          if (!n) return std::unexpected(n.error());
          if (g.code == 10)
            e.pts.push_back({*n, 0});
          else if (!e.pts.empty())
            e.pts.back().y = *n;
        }
        if (r.first(42)) bulges_ = true;
        d_.entities.push_back(std::move(e));
      } else if (r.type == "DIMENSION") {
        if (auto t = dimension(r); !t) return t;
      } else {
        skip(r.type);
      }
    }
    return {};
  }

  std::expected<void, std::string> text(const record& r) {
    auto p = point(r, 10);
    auto h = real(r, 40, 2.5);
    auto a = real(r, 50);
    if (!p || !h || !a) return std::unexpected(!p ? p.error() : !h ? h.error() : a.error());
    entity e = base(r, entityType::kText);
    e.pts = {*p};
    e.height = *h;
    e.angle = *a;
    // MTEXT splits long text over groups 3 before the last piece in group 1.
    std::string raw;
    for (const group& g : r.groups)
      if (g.code == 3) raw += g.value;
    if (const group* g = r.first(1)) raw += g->value;
    e.text = plainText(raw);
    if (r.type == "MTEXT") mtext_ = true;
    d_.entities.push_back(std::move(e));
    return {};
  }

  std::expected<void, std::string> dimension(const record& r) {
    auto type = integer(r, 70);
    if (!type) return std::unexpected(type.error());
    // The low three bits hold the kind and higher bits are flags: 33 & 7 is 1, aligned, while 34 &
    // 7 is 2, angular, and is skipped. A missing group 70 counts as linear.
    long kind = *type & 7;
    if (kind != 0 && kind != 1) {
      skip("DIMENSION other than linear or aligned");
      return {};
    }
    auto p1 = point(r, 13), p2 = point(r, 14), at = point(r, 10);
    auto ang = real(r, 50);
    if (!p1 || !p2 || !at || !ang) {
      return std::unexpected(!p1 ? p1.error() : !p2 ? p2.error() : !at ? at.error() : ang.error());
    }
    entity e = base(r, entityType::kDimension);
    e.pts = {*p1, *p2, *at};
    // An aligned dimension takes its direction from its two points: (0, 0) to (10, 10) gives 45
    // degrees. A linear one uses group 50, or 0 when that is absent.
    e.angle = kind == 1 ? std::atan2(p2->y - p1->y, p2->x - p1->x) / kDeg : *ang;
    if (const group* t = r.first(1)) e.text = plainText(t->value);
    d_.entities.push_back(std::move(e));
    return {};
  }

  void finishNotes() {
    // The map adds up equal reasons, so three hatches make one note, "skipped 3 HATCH entities",
    // and the notes come out sorted by reason.
    for (const auto& [what, n] : skipped_) {
      d_.notes.push_back("skipped " + std::to_string(n) + " " + what + (n == 1 ? " entity" : " entities") +
                         " (the stand-in does not keep them)");
    }
    if (bulges_) d_.notes.push_back("polyline arcs (bulges) were read as straight segments");
    if (mtext_) d_.notes.push_back("MTEXT was read as single-line text; its formatting codes are kept as written");
    // The header comes before the layers, so its current layer can be checked only now, when
    // tables and entities have added theirs. An unknown name leaves the default.
    if (!clayer_.empty() && d_.hasLayer(clayer_)) d_.currentLayer = clayer_;
  }

  drawing d_;
  std::map<std::string, int> skipped_;
  std::string clayer_;
  bool bulges_ = false;
  bool mtext_ = false;
};

}  // namespace

std::expected<drawing, std::string> readDxf(std::string_view text) { return reader().run(text); }

}  // namespace standin

namespace standin {

std::expected<drawing, std::string> loadDxfFile(const std::string& path) {
  std::string ext = lowerExtension(path);
  // Decided by name alone, before the file is touched. Other extensions, or none, go on to the
  // parser, which judges the content.
  if (ext == ".dwg" || ext == ".pdf" || ext == ".png" || ext == ".svg") {
    return std::unexpected("cannot open " + path + ": the stand-in cannot read " + ext + " files");
  }
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  auto d = readDxf(*text);
  // readDxf knows no path, so it is added here; errors from readFile already carry it.
  if (!d) return std::unexpected("cannot read " + path + ": " + d.error());
  return d;
}

}  // namespace standin
