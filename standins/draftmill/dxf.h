// ASCII DXF in the simple, widely read form: HEADER (version, units,
// extents), TABLES (line type, layers, text style, dimension style), BLOCKS
// (the look of each dimension), ENTITIES, and the end marker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "drawing.h"

namespace standin {

std::string writeDxf(const drawing& d);

// Reads what writeDxf writes, and the plain entities of other ASCII DXF files
// (LWPOLYLINE and MTEXT among them). What it cannot keep is skipped and noted
// in the drawing's notes. Fails on text that is not group-code/value pairs.
std::expected<drawing, std::string> readDxf(std::string_view text);

}  // namespace standin

namespace standin {

// Reads a .dxf file; other drawing and picture formats are refused by
// extension ("the stand-in cannot read .dwg files").
std::expected<drawing, std::string> loadDxfFile(const std::string& path);

}  // namespace standin
