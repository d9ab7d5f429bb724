// Header byte model: golden header payloads both ways, and which nodes each byte uses.
#include "codec_default/header_byte_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec_default/bit_coder.h"
#include "codec_default/probability_map.h"

namespace drel {
namespace {

struct HeaderRun {
  std::array<uint8_t, HeaderNodeCount> nodes{};
  ProbabilityMap map;
  HeaderRun() { map.initialize(); }
};

ByteBuffer encodeHeader(const ByteBuffer& header, HeaderRun& run) {
  ByteBuffer payload;
  BitEncoder encoder;
  encoder.init(payload);
  for (uint8_t b : header) encodeHeaderByte(encoder, run.map, run.nodes, b);
  encoder.finish();
  return payload;
}

ByteBuffer decodeHeader(const ByteBuffer& payload, size_t count, HeaderRun& run) {
  BitDecoder decoder;
  decoder.init(payload.data(), static_cast<uint32_t>(payload.size()));
  ByteBuffer header;
  for (size_t k = 0; k < count; ++k)
    header.push_back(decodeHeaderByte(decoder, run.map, run.nodes));
  return header;
}

struct HeaderVector {
  std::string name;
  ByteBuffer header;
  ByteBuffer payload;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HeaderVector& c, std::ostream* os) { *os << c.name; }

class HeaderVectorTest : public testing::TestWithParam<HeaderVector> {};

TEST_P(HeaderVectorTest, EncodesToGoldenBytes) {
  HeaderRun run;
  EXPECT_EQ(encodeHeader(GetParam().header, run), GetParam().payload);
}

TEST_P(HeaderVectorTest, DecodesGoldenBytes) {
  HeaderRun encodeRun;
  encodeHeader(GetParam().header, encodeRun);
  HeaderRun run;
  EXPECT_EQ(decodeHeader(GetParam().payload, GetParam().header.size(), run), GetParam().header);
  // Same model state afterwards: the pixels would continue alike.
  EXPECT_EQ(run.nodes, encodeRun.nodes);
  EXPECT_EQ(run.map.entries, encodeRun.map.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Golden, HeaderVectorTest,
    testing::Values(HeaderVector{"Zero", {0x00}, {0x80}}, HeaderVector{"One", {0x01}, {0x00}},
                    HeaderVector{"X50", {0x50}, {0x63, 0x9C}},
                    HeaderVector{"XFF", {0xFF}, {0x7F, 0x61}},
                    HeaderVector{"PbmHeader16x12",
                                 {0x50, 0x34, 0x0A, 0x31, 0x36, 0x20, 0x31, 0x32, 0x0A},
                                 {0x63, 0xB1, 0xE4, 0xCD, 0xE0, 0xF8, 0x3A, 0xC5}}),
    [](const auto& p) { return p.param.name; });

// From a fresh page, a node's state after one decision tells what it coded: 1 after a 0, 2 after
// a 1, 0 when unused.
TEST(HeaderByteModelTest, NodesUsedByOneByte) {
  struct Row {
    uint8_t byte;
    std::array<uint8_t, HeaderNodeCount> nodes;  // index = node number
  };
  const Row rows[] = {
      // Zero flag only.
      {0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      // L = 0: nodes 14, 0, 1, 3 all 0, no low bits.
      {0x01, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // L = 7: nodes 0, 2, 6 with 1, then bits 6..0 at nodes 13..7, all 1.
      {0xFF, {2, 0, 2, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
      // 0x50 = 0101 0000: L = 6 (nodes 0: 1, 2: 1, 6: 0), bits 5..0 = 010000 at nodes 12..7.
      {0x50, {2, 0, 2, 0, 0, 0, 1, 1, 1, 1, 1, 2, 1, 0, 1}},
      // 0x0A = 1010: L = 3 (nodes 0: 0, 1: 1, 4: 1), bits 2..0 = 010 at nodes 9..7.
      {0x0A, {1, 2, 0, 0, 2, 0, 0, 1, 2, 1, 0, 0, 0, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.byte));
    HeaderRun run;
    encodeHeader({r.byte}, run);
    EXPECT_EQ(run.nodes, r.nodes);
  }
}

TEST(HeaderByteModelTest, FloorLog2Table) {
  for (uint32_t v = 1; v < 16; ++v) {
    uint32_t expected = 0;
    while ((2u << expected) <= v) ++expected;
    EXPECT_EQ(FloorLog2Table[v], expected) << v;
  }
}

// Every byte value, twice, in a long header, round-trips, also with the payload cut at its end.
TEST(HeaderByteModelTest, AllByteValuesRoundTrip) {
  ByteBuffer header;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t v = 0; v < 256; ++v)
      header.push_back(static_cast<uint8_t>(v * 37 + static_cast<uint32_t>(pass)));
  }
  HeaderRun encodeRun;
  const ByteBuffer payload = encodeHeader(header, encodeRun);
  HeaderRun decodeRun;
  EXPECT_EQ(decodeHeader(payload, header.size(), decodeRun), header);
}

}  // namespace
}  // namespace drel
