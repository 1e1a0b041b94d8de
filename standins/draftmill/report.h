// What the stand-in tells about a drawing: the text report of
// "inspect_drawing" and "info", and the JSON listing of "query_entities".
#pragma once

#include <expected>
#include <string>

#include "drawing.h"

namespace standin {

// source names the file the drawing came from; empty for the session's drawing.
std::string reportText(const drawing& d, const std::string& source);

// Indented JSON {"count": n, "entities": [...]} of the entities that match
// both filters (empty: any). type takes the tool's names and a few CAD
// spellings ("rectangle", "lwpolyline", "dimlinear"); an unknown type fails.
std::expected<std::string, std::string> queryJSON(const drawing& d, const std::string& type, const std::string& layer);

}  // namespace standin
