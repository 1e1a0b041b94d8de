// PNG writing without a compression library: a zlib stream of fixed-Huffman
// deflate blocks with a greedy match finder, which shrinks line drawings on a
// white page to a few kilobytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

uint32_t crc32(std::string_view bytes, uint32_t crc = 0);  // continue from a previous crc
uint32_t adler32(std::string_view bytes);

// A raw deflate stream (RFC 1951) holding bytes.
std::string deflateBytes(std::string_view bytes);
// The same inside a zlib wrapper (RFC 1950).
std::string zlibCompress(std::string_view bytes);

// An 8-bit grayscale PNG; gray holds width*height bytes, row by row from the top.
std::string encodePng(int width, int height, const std::vector<uint8_t>& gray);

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);

}  // namespace standin
