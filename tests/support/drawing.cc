/*
 * Holds the DXF text as pairs of lines, a group code and then its value.
 */
#include "support/drawing.h"

namespace dw::test {

const char* const kPlate = "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n100\n21\n50\n0\nENDSEC\n0\nEOF\n";

}  // namespace dw::test
