/*
 * Compares the hash with known digests and with itself under different splits of the input, then
 * checks the random source for length and plausible content. The random checks are statistical,
 * with odds of a false failure too small to matter.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(cryptoTest, sha256KnownVectors) {
  struct tc {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(sha256Hex(c.in), c.want) << c.in.size();
    // Fed in odd-sized pieces that cross the 64-byte blocks everywhere.
    sha256 h;
    size_t piece = 1;
    // The body advances at, and the header then changes the piece size: 1, 4, 13, 40, 121, 364,
    // then 96, since 364 * 3 % 997 + 1 wraps.
    for (size_t at = 0; at < c.in.size(); piece = piece * 3 % 997 + 1) {
      size_t n = std::min(piece, c.in.size() - at);
      h.update(c.in.data() + at, n);
      at += n;
    }
    EXPECT_EQ(h.hexDigest(), c.want) << c.in.size();
  }
}

TEST(cryptoTest, oneMebibyteInPiecesMatchesOneShot) {
  std::string data(1 << 20, '\0');
  // 131 is odd, so the pattern runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 131 % 256);
  sha256 h;
  // at moves by the old piece before piece changes; it may pass the end, which stops the loop, and
  // the min below shortens the last piece.
  for (size_t at = 0, piece = 7; at < data.size(); at += piece, piece = piece * 5 % 4093 + 1) {
    h.update(data.data() + at, std::min(piece, data.size() - at));
  }
  std::string pieces = h.hexDigest();
  EXPECT_EQ(pieces, sha256Hex(data));
  EXPECT_EQ(pieces.size(), 64u);
  EXPECT_EQ(pieces.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A spent object keeps its digest.
  EXPECT_EQ(h.hexDigest(), pieces);
}

TEST(cryptoTest, randomBytes) {
  auto none = randomBytes(0);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, "");
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  auto big = randomBytes(100000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 100000u);
  // Every byte value turns up in that many bytes, and no long run of zeros from an unfilled buffer.
  bool seen[256] = {};
  for (char c : *big) seen[static_cast<unsigned char>(c)] = true;
  // Each value is expected about 390 times in 100000 bytes.
  for (int v = 0; v < 256; v++) EXPECT_TRUE(seen[v]) << v;
  EXPECT_EQ(big->find(std::string(16, '\0')), std::string::npos);
}

}  // namespace
}  // namespace dw
