// A drawing for tests that write job files: a DXF file of one line, from (0,0) to (100,50) on layer 0, that the
// stand-in CAD tool reads.
#pragma once

namespace dw::test {

extern const char* const kPlate;

}  // namespace dw::test
