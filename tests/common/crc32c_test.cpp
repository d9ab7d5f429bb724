// CRC-32C: both ways of computing it against published values and a bit-at-a-time reference,
// at every length and alignment around the 8-byte steps.
#include "common/crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace drel {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t bitwise(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Way {
  const char* name;
  uint32_t (*crc)(std::span<const uint8_t>, uint32_t);
};

// The ways this machine can run; the hardware one only where the processor has it.
std::vector<Way> ways() {
  std::vector<Way> w = {{"table", crc32cPortable}, {"dispatch", crc32c}};
#if DREL_CRC32C_HARDWARE
  if (crc32cHardwareAvailable()) w.push_back({"sse4.2", crc32cHardware});
#endif
  return w;
}

#if DREL_CRC32C_HARDWARE
// The dispatch asks the processor itself: it must see what the compiler's own probe sees, or
// the hardware path would be skipped (or taken without SSE4.2).
TEST(Crc32cTest, HardwareDetectionAgreesWithTheCompiler) {
  EXPECT_EQ(crc32cHardwareAvailable(), __builtin_cpu_supports("sse4.2") != 0);
}
#endif

TEST(Crc32cTest, PublishedValues) {
  Bytes increasing(32), decreasing(32);
  for (uint8_t k = 0; k < 32; ++k) {
    increasing[k] = k;
    decreasing[k] = static_cast<uint8_t>(31 - k);
  }
  // The check value of the CRC catalogues, and the iSCSI examples (RFC 3720, B.4).
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t crc;
  } cases[] = {
      {"nothing", {}, 0x00000000},
      {"123456789", bytesOf("123456789"), 0xE3069283},
      {"32 zeros", Bytes(32, 0x00), 0x8A9136AA},
      {"32 ones", Bytes(32, 0xFF), 0x62A8AB43},
      {"0 to 31", increasing, 0x46DD794E},
      {"31 to 0", decreasing, 0x113FDB5C},
  };
  for (const Way& way : ways()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << way.name << ": " << c.name);
      EXPECT_EQ(way.crc(c.bytes, 0), c.crc);
      EXPECT_EQ(bitwise(c.bytes), c.crc);
    }
  }
}

TEST(Crc32cTest, EveryLengthAndAlignmentAgreesWithTheBitwiseReference) {
  std::mt19937 rng(32);
  Bytes buffer(300);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
  for (const Way& way : ways()) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t length = 0; length + offset <= 80; ++length) {
        const std::span<const uint8_t> piece(buffer.data() + offset, length);
        ASSERT_EQ(way.crc(piece, 0), bitwise(piece))
            << way.name << ", offset " << offset << ", length " << length;
      }
    }
    EXPECT_EQ(way.crc(buffer, 0), bitwise(buffer)) << way.name;
  }
}

// A CRC carried from piece to piece equals the CRC of the whole, wherever the cut falls.
TEST(Crc32cTest, ContinuesAcrossPieces) {
  const Bytes text = bytesOf("The quick brown fox jumps over the lazy dog, twice over.");
  const uint32_t whole = bitwise(text);
  for (const Way& way : ways()) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const std::span<const uint8_t> all(text);
      EXPECT_EQ(way.crc(all.subspan(cut), way.crc(all.first(cut), 0)), whole)
          << way.name << ", cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace drel
