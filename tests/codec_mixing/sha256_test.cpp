// The tests' SHA-256 against the standard's examples, across block boundaries.
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace drel::test {
namespace {

std::string digestOf(const std::string& text) {
  return sha256Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes is exactly 15625 blocks of 64, so the message ends on a block boundary and the
  // padding and length need a block of their own.
  EXPECT_EQ(digestOf(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  const std::string text(200, 'x');
  Sha256 h;
  // 13 does not divide 64, so pieces straddle block boundaries: the fifth covers bytes 52 to 64,
  // one byte into the second block. The last piece is short, 5 bytes after fifteen full ones.
  for (size_t k = 0; k < text.size(); k += 13) {
    const size_t n = std::min<size_t>(13, text.size() - k);
    h.add(reinterpret_cast<const uint8_t*>(text.data() + k), n);
  }
  EXPECT_EQ(h.hexDigest(), digestOf(text));
}

}  // namespace
}  // namespace drel::test
