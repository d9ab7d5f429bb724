// Header byte model: the golden header payload with its coding steps, the rescale at the total's
// limit, and the bounded search on a damaged payload.
#include "codec_text/symbol_frequency_table.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace drel {
namespace {

// Recomputes the total from scratch, so a test can compare it with the total the table keeps up to
// date on its own.
uint32_t sumOf(const SymbolFrequencyTable& t) {
  return std::accumulate(t.counts.begin(), t.counts.end(), 0u);
}

// Table and encoder both start fresh on each call, so a decoder must also begin with a new table.
// The payload is complete only after flush.
ByteBuffer encodeBytes(const ByteBuffer& bytes) {
  ByteBuffer out;
  RangeEncoder encoder;
  encoder.start(out);
  SymbolFrequencyTable table;
  for (uint8_t b : bytes) table.encodeByte(encoder, b);
  encoder.flush();
  return out;
}

TEST(SymbolFrequencyTableGolden, HeaderBytesTakeTheirStepsAndPayload) {
  struct Expected {
    uint8_t byte;
    uint32_t cumulative;
    uint32_t count;
    uint32_t total;
  };
  // Each coded byte adds 16 to its count and to the total: 256, 272, 288. The bytes descend, so
  // the earlier increments lie above the next symbol and its cumulative count still equals its
  // value: 52 ones lie below 0x34, although 0x50 already counts 17.
  const std::vector<Expected> steps = {{0x50, 80, 1, 256}, {0x34, 52, 1, 272}, {0x0A, 10, 1, 288}};
  const ByteBuffer payload = {0x00, 0x50, 0x30, 0xF8, 0xFE, 0x73, 0x00, 0x00};

  SymbolFrequencyTable table;
  ByteBuffer out;
  RangeEncoder encoder;
  encoder.start(out);
  for (const Expected& e : steps) {
    SCOPED_TRACE("byte " + std::to_string(e.byte));
    // The model is checked before the byte is coded, because encodeByte also adapts the table.
    EXPECT_EQ(table.cumulativeCount(e.byte), e.cumulative);
    EXPECT_EQ(table.counts[e.byte], e.count);
    EXPECT_EQ(table.total, e.total);
    table.encodeByte(encoder, e.byte);
  }
  encoder.flush();
  EXPECT_EQ(out, payload);

  // Decoding has to repeat the encoder's adaptations from the same initial state, so both tables
  // must end up equal.
  SymbolFrequencyTable decodeTable;
  RangeDecoder decoder;
  decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  for (const Expected& e : steps) EXPECT_EQ(decodeTable.decodeByte(decoder), e.byte);
  EXPECT_EQ(decoder.inputPosition, payload.size());
  EXPECT_EQ(decodeTable.counts, table.counts);
  EXPECT_EQ(decodeTable.total, table.total);
}

TEST(SymbolFrequencyTableRescale, FirstRescaleComesWithThe4080thEqualByte) {
  for (uint8_t b : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
    SCOPED_TRACE("byte " + std::to_string(b));
    SymbolFrequencyTable table;
    // One step short of the limit: 256 + 16 * 4079 = 65520.
    for (int k = 0; k < 4079; ++k) table.adapt(b);
    EXPECT_EQ(table.total, 65520u);
    EXPECT_EQ(table.counts[b], 1u + 16u * 4079u);

    table.adapt(b);  // before halving counts[b] is 65281 and total + 16 reaches 65536
    // Halving rounds up: (65281 + 1) / 2 = 32641, and a count of 1 stays 1, so no symbol loses its
    // place. The new total is 32641 + 255 = 32896.
    EXPECT_EQ(table.counts[b], 32641u);
    EXPECT_EQ(table.total, 32896u);
    for (uint32_t s = 0; s < 256; ++s) {
      if (s != b) {
        ASSERT_EQ(table.counts[s], 1u) << "symbol " << s;
      }
    }
  }
}

TEST(SymbolFrequencyTableRescale, UnseenValuesKeepCountOneAndTotalStaysExact) {
  // Bytes from 0..127 only, enough for several rescales.
  std::mt19937 rng(7);
  ByteBuffer bytes(20000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 128);

  SymbolFrequencyTable table;
  uint32_t rescales = 0;
  for (uint8_t b : bytes) {
    const uint32_t before = table.total;
    table.adapt(b);
    // An ordinary step raises the total by 16, so a drop can only come from a halving.
    if (table.total < before) ++rescales;
    ASSERT_LT(table.total, SymbolFrequencyTable::TotalLimit);
    ASSERT_EQ(table.total, sumOf(table));
  }
  EXPECT_GE(rescales, 3u);
  for (uint32_t s = 128; s < 256; ++s) EXPECT_EQ(table.counts[s], 1u) << "symbol " << s;

  // The same bytes across the rescales decode back.
  const ByteBuffer payload = encodeBytes(bytes);
  SymbolFrequencyTable decodeTable;
  RangeDecoder decoder;
  decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  for (size_t k = 0; k < bytes.size(); ++k) {
    // Stops at the first mismatch, since a wrong byte would adapt the table differently and spoil
    // what follows.
    ASSERT_EQ(decodeTable.decodeByte(decoder), bytes[k]) << "byte " << k;
  }
  EXPECT_EQ(decoder.inputPosition, payload.size());
}

TEST(SymbolFrequencyTableDamaged, ValueAtOrAboveTotalTakesSymbol255) {
  // All-0xFF code: the first scale(256) gives 256, which no symbol owns.
  const ByteBuffer payload(5, 0xFF);
  RangeDecoder decoder;
  decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
  SymbolFrequencyTable probe;
  // The value is probed on a copy, so decodeByte below still starts from the untouched decoder.
  RangeDecoder peek = decoder;
  ASSERT_GE(peek.scale(probe.total), probe.total);

  SymbolFrequencyTable table;
  EXPECT_EQ(table.decodeByte(decoder), 255);
  // The fallback symbol is adapted like any other: 1 + 16 = 17.
  EXPECT_EQ(table.counts[255], 17u);
  EXPECT_EQ(table.total, 272u);
}

TEST(SymbolFrequencyTableDamaged, GarbagePayloadsDecodeWithinBoundsAndKeepTheTableExact) {
  std::mt19937 rng(3);
  ByteBuffer noise(64);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  const std::vector<std::pair<std::string, ByteBuffer>> payloads = {
      {"Empty", {}}, {"AllFF", ByteBuffer(64, 0xFF)}, {"Noise", noise}};
  for (const auto& [name, payload] : payloads) {
    SCOPED_TRACE(name);
    RangeDecoder decoder;
    decoder.start(payload.data(), static_cast<uint32_t>(payload.size()));
    SymbolFrequencyTable table;
    // 6000 steps pass the rescale at the 4080th byte whatever symbols come out, and run far beyond
    // the at most 64 payload bytes.
    for (int k = 0; k < 6000; ++k) table.decodeByte(decoder);
    EXPECT_EQ(table.total, sumOf(table));
  }
}

}  // namespace
}  // namespace drel
