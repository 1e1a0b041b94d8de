/*
 * Turns 8-bit gray pixels into PNG bytes, and bytes into Base64, with its own deflate coder and
 * checksums. encodePng puts a filter byte before each row, passes the rows to zlibCompress and
 * wraps the result in chunks. zlibCompress adds a header and checksum around deflateBytes, which
 * finds repeats and sends literals and matches through one bitWriter. Two orders meet here: the
 * bit stream fills from the low bit, while lengths and checksums go out high byte first.
 */
#include "png.h"

#include <algorithm>
#include <array>

namespace standin {

namespace {

std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

class bitWriter {
 public:
  // Deflate packs fields from the least significant bit up.
  void bits(uint32_t value, int count) {
    // Fewer than 8 bits are pending on entry and callers add at most 13, so the accumulator cannot
    // overflow. A value wider than count would spill into the next field.
    acc_ |= static_cast<uint64_t>(value) << n_;
    n_ += count;
    while (n_ >= 8) {
      out_ += static_cast<char>(acc_ & 0xFF);
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  // Huffman codes go most significant bit first.
  void code(uint32_t code, int len) {
    uint32_t rev = 0;
    for (int i = 0; i < len; ++i) rev |= ((code >> i) & 1u) << (len - 1 - i);
    bits(rev, len);
  }
  std::string finish() {
    if (n_ > 0) out_ += static_cast<char>(acc_ & 0xFF);
    acc_ = 0;
    n_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// Computes deflate's fixed code table instead of storing it: 65 becomes 0x30 + 65 = 0x71 in 8
// bits, 200 takes 9 bits, and 256 is seven zero bits.
void literalCode(bitWriter& w, int sym) {
  if (sym < 144)
    w.code(0x30 + sym, 8);
  else if (sym < 256)
    w.code(0x190 + (sym - 144), 9);
  else if (sym < 280)
    w.code(sym - 256, 7);
  else
    w.code(0xC0 + (sym - 280), 8);
}

constexpr int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Picks the largest base not above the value and sends the remainder as extra bits. Length 20
// gives base 19, symbol 269 and remainder 1 in 2 bits; distance 100 gives base 97, code 13 and
// remainder 3 in 5 bits. Needs len 3 to 258 and dist 1 to 32768.
void matchCode(bitWriter& w, int len, int dist) {
  int li = 28;
  while (kLenBase[li] > len) --li;
  literalCode(w, 257 + li);
  if (kLenExtra[li]) w.bits(static_cast<uint32_t>(len - kLenBase[li]), kLenExtra[li]);
  int di = 29;
  while (kDistBase[di] > dist) --di;
  w.code(static_cast<uint32_t>(di), 5);
  if (kDistExtra[di]) w.bits(static_cast<uint32_t>(dist - kDistBase[di]), kDistExtra[di]);
}

void put32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body.append(data);
  out += body;
  // The length field counts the data alone, but the CRC covers the type too.
  put32(out, crc32(body));
}

}  // namespace

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  // Undoes the final inversion of an earlier call, so a CRC can be continued; with crc 0 it gives
  // the usual all-ones start.
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(std::string_view bytes) {
  uint32_t a = 1, b = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    // 5552 bytes is the longest run before b can overflow 32 bits.
    size_t end = std::min(bytes.size(), i + 5552);
    for (; i < end; ++i) {
      a += static_cast<unsigned char>(bytes[i]);
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

std::string deflateBytes(std::string_view bytes) {
  constexpr int kWindow = 32768;
  constexpr int kMaxMatch = 258;
  constexpr int kHashBits = 15;
  std::vector<int> head(size_t{1} << kHashBits, -1);
  auto hashAt = [&](size_t i) {
    // Reads three bytes, so callers check that i + 3 <= n first.
    uint32_t v = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 (static_cast<unsigned char>(bytes[i + 2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };

  bitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    int best = 0;
    size_t dist = 0;
    if (i + 3 <= n) {
      uint32_t h = hashAt(i);
      // Each hash slot keeps just the latest position. Different byte triples can share a slot, so
      // the comparison below decides whether there is a match.
      int cand = head[h];
      head[h] = static_cast<int>(i);
      if (cand >= 0 && i - static_cast<size_t>(cand) <= kWindow) {
        size_t c = static_cast<size_t>(cand);
        size_t limit = std::min<size_t>(kMaxMatch, n - i);
        // The match may run past i into the bytes it describes, which deflate allows. Ten equal
        // bytes become one literal and a match of length 9 at distance 1.
        size_t len = 0;
        while (len < limit && bytes[c + len] == bytes[i + len]) ++len;
        if (len >= 3) {
          best = static_cast<int>(len);
          dist = i - c;
        }
      }
    }
    if (best == 0) {
      literalCode(w, static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    matchCode(w, best, static_cast<int>(dist));
    // Positions inside the match are indexed too, so later data can refer to them; i itself was
    // entered above.
    for (size_t k = i + 1; k < i + static_cast<size_t>(best) && k + 3 <= n; ++k) head[hashAt(k)] = static_cast<int>(k);
    i += static_cast<size_t>(best);
  }
  // Symbol 256 ends the block, and is sent even for empty input.
  literalCode(w, 256);
  return w.finish();
}

std::string zlibCompress(std::string_view bytes) {
  // Deflate with a 32K window, matching kWindow; the second byte makes the 16-bit header a
  // multiple of 31, as zlib requires.
  std::string out = "\x78\x01";
  out += deflateBytes(bytes);
  put32(out, adler32(bytes));
  return out;
}

std::string encodePng(int width, int height, const std::vector<uint8_t>& gray) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter type None
    raw.append(reinterpret_cast<const char*>(gray.data()) + static_cast<size_t>(y) * static_cast<size_t>(width),
               static_cast<size_t>(width));
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr += '\x08';  // bit depth
  ihdr += '\x00';  // grayscale
  ihdr += '\x00';  // deflate
  ihdr += '\x00';  // adaptive filtering
  ihdr += '\x00';  // no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", zlibCompress(raw));
  chunk(png, "IEND", "");
  return png;
}

std::string base64Encode(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One or two bytes left over are padded to four characters: the single byte "M" (0x4D) becomes
  // "TQ==".
  if (rest) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace standin
