// Bit-history states and the probability map: table properties, seeding, quantisation,
// adaptation, and the coding step in both directions.
#include "codec_default/probability_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "codec_default/bit_coder.h"
#include "codec_default/state_table.h"

namespace drel {
namespace {

TEST(StateTableTest, ReachableStatesFromTheEmptyHistory) {
  std::set<uint32_t> seen{0};
  std::vector<uint32_t> todo{0};
  while (!todo.empty()) {
    const uint32_t s = todo.back();
    todo.pop_back();
    for (uint32_t next : {StateTable[s].next0, StateTable[s].next1}) {
      if (seen.insert(next).second) todo.push_back(next);
    }
  }
  std::set<uint32_t> unreachable;
  for (uint32_t s = 0; s < 256; ++s) {
    if (!seen.count(s)) unreachable.insert(s);
  }
  EXPECT_EQ(unreachable, (std::set<uint32_t>{145, 146, 253, 254, 255}));
}

TEST(StateTableTest, EdgeStates) {
  for (uint32_t s : {253u, 254u, 255u}) {
    SCOPED_TRACE(s);
    const BitHistoryState& e = StateTable[s];
    EXPECT_EQ(e.next0 | e.next1 | e.zeroCount | e.oneCount, 0);
  }
  // The longest runs stay put on a continued run.
  EXPECT_EQ(nextState(249, 0), 249);
  EXPECT_EQ(nextState(250, 0), 250);
  EXPECT_EQ(nextState(251, 1), 251);
  EXPECT_EQ(nextState(252, 1), 252);
  EXPECT_EQ(nextState(0, 0), 1);
  EXPECT_EQ(nextState(0, 1), 2);
  // Spot checks across the table, one per block.
  struct Row {
    uint32_t state;
    BitHistoryState expected;
  };
  for (const Row& r : {Row{15, {31, 33, 4, 0}}, Row{41, {53, 43, 6, 0}}, Row{72, {44, 59, 5, 3}},
                       Row{143, {149, 95, 15, 0}}, Row{147, {108, 151, 1, 14}},
                       Row{246, {250, 69, 39, 1}}, Row{252, {140, 252, 0, 41}}}) {
    SCOPED_TRACE(r.state);
    const BitHistoryState& e = StateTable[r.state];
    EXPECT_EQ(e.next0, r.expected.next0);
    EXPECT_EQ(e.next1, r.expected.next1);
    EXPECT_EQ(e.zeroCount, r.expected.zeroCount);
    EXPECT_EQ(e.oneCount, r.expected.oneCount);
  }
}

// Decisions of one kind only ever raise that kind's count, up to 41.
TEST(StateTableTest, RunsCountUp) {
  for (uint32_t bit : {0u, 1u}) {
    SCOPED_TRACE(bit);
    uint8_t s = 0;
    for (uint32_t n = 1; n <= 50; ++n) {
      s = nextState(s, bit);
      const uint32_t count = bit ? StateTable[s].oneCount : StateTable[s].zeroCount;
      const uint32_t other = bit ? StateTable[s].zeroCount : StateTable[s].oneCount;
      EXPECT_EQ(count, std::min(n, 41u)) << n;
      EXPECT_EQ(other, 0u) << n;
    }
    EXPECT_EQ(s, bit ? 252 : 249);
  }
}

TEST(ProbabilityMapTest, InitialValues) {
  ProbabilityMap map;
  map.initialize();
  struct Row {
    uint8_t state;
    uint16_t p;
  };
  for (const Row& r : {Row{0, 32768}, Row{1, 21845}, Row{2, 43690}, Row{249, 1524}, Row{252, 64011},
                       Row{253, 32768}, Row{254, 32768}, Row{255, 32768}}) {
    SCOPED_TRACE(static_cast<int>(r.state));
    for (uint32_t row = 0; row < ProbabilityMap::RowCount; ++row) {
      EXPECT_EQ(map.entry(row, r.state), r.p) << "row " << row;
    }
  }
  for (uint32_t s = 0; s < 256; ++s) {
    for (uint32_t row = 1; row < ProbabilityMap::RowCount; ++row) {
      ASSERT_EQ(map.entry(row, static_cast<uint8_t>(s)), map.entry(0, static_cast<uint8_t>(s)));
    }
  }
}

TEST(ProbabilityMapTest, Quantize) {
  struct Row {
    uint32_t p;
    uint32_t q;
  };
  for (const Row& r :
       {Row{0, 1}, Row{127, 1}, Row{128, 1}, Row{383, 1}, Row{384, 2}, Row{32768, 128},
        Row{43690, 171}, Row{65151, 254}, Row{65152, 255}, Row{65535, 255}}) {
    EXPECT_EQ(quantize(r.p), r.q) << r.p;
  }
}

TEST(ProbabilityMapTest, Adapt) {
  struct Row {
    uint32_t p;
    uint32_t bit;
    uint16_t next;
  };
  for (const Row& r : {Row{32768, 1, 32896}, Row{32768, 0, 32640}, Row{127, 0, 127},
                       Row{128, 0, 127}, Row{0, 0, 0}, Row{0, 1, 256}, Row{65408, 1, 65408},
                       Row{65535, 1, 65535}, Row{65535, 0, 65279}}) {
    EXPECT_EQ(adaptProbability(r.p, r.bit), r.next) << r.p << " " << r.bit;
  }
  // Never leaves 0..65535 before the store: nothing wraps.
  for (uint32_t p = 0; p < 65536; ++p) {
    for (uint32_t bit : {0u, 1u}) {
      const uint32_t wide = p + 256 * bit - ((p + 128) >> 8);
      ASSERT_LE(wide, 65535u) << p;
    }
  }
  // Runs settle at 127 and 65408.
  uint32_t low = 32768;
  uint32_t high = 32768;
  for (int k = 0; k < 5000; ++k) {
    low = adaptProbability(low, 0);
    high = adaptProbability(high, 1);
  }
  EXPECT_EQ(low, 127u);
  EXPECT_EQ(high, 65408u);
}

// One decision in a fresh context: coded at probability 128, then the entry and the state byte
// move; the decoder takes the same steps.
TEST(ProbabilityMapTest, DecisionStepBothDirections) {
  struct Row {
    uint32_t bit;
    uint16_t entryAfter;
    uint8_t stateAfter;
  };
  for (const Row& r : {Row{1, 32896, 2}, Row{0, 32640, 1}}) {
    SCOPED_TRACE(r.bit);
    for (uint32_t mapRow : {0u, 7u, 14u}) {
      SCOPED_TRACE(mapRow);
      ProbabilityMap map;
      map.initialize();
      uint8_t state = 0;
      ByteBuffer payload;
      BitEncoder encoder;
      encoder.init(payload);
      encodeDecision(encoder, map, state, mapRow, r.bit);
      encoder.finish();
      EXPECT_EQ(map.entry(mapRow, 0), r.entryAfter);
      EXPECT_EQ(state, r.stateAfter);

      ByteBuffer direct;
      BitEncoder reference;
      reference.init(direct);
      reference.encodeBit(128, r.bit);
      reference.finish();
      EXPECT_EQ(payload, direct);

      ProbabilityMap decodeMap;
      decodeMap.initialize();
      uint8_t decodeState = 0;
      BitDecoder decoder;
      decoder.init(payload.data(), static_cast<uint32_t>(payload.size()));
      EXPECT_EQ(decodeDecision(decoder, decodeMap, decodeState, mapRow), r.bit);
      EXPECT_EQ(decodeMap.entry(mapRow, 0), r.entryAfter);
      EXPECT_EQ(decodeState, r.stateAfter);
    }
  }
}

// The entry belongs to (row, state value), not to the state byte: a second context byte in state
// 0 sees what the first one taught; another row does not.
TEST(ProbabilityMapTest, ContextsWithEqualStateShareAnEntry) {
  ProbabilityMap map;
  map.initialize();
  ByteBuffer payload;
  BitEncoder encoder;
  encoder.init(payload);
  uint8_t first = 0;
  uint8_t second = 0;
  uint8_t elsewhere = 0;
  encodeDecision(encoder, map, first, 3, 1);
  EXPECT_EQ(map.entry(3, 0), 32896);
  encodeDecision(encoder, map, second, 3, 1);
  EXPECT_EQ(map.entry(3, 0), adaptProbability(32896, 1));
  encodeDecision(encoder, map, elsewhere, 4, 1);
  EXPECT_EQ(map.entry(4, 0), 32896);
  // A state that has seen one 1 is predicted from its seeded entry, 43690 (coded at 171).
  EXPECT_EQ(first, 2);
  EXPECT_EQ(quantize(map.entry(3, first)), 171u);
}

// Row 15 is row 14 (a column before its cap), and every other row is its own.
TEST(ProbabilityMapTest, RowFifteenIsRowFourteen) {
  ProbabilityMap map;
  map.initialize();
  std::set<const uint16_t*> starts;
  for (uint32_t row = 0; row < 15; ++row) starts.insert(&map.entry(row, 0));
  EXPECT_EQ(starts.size(), 15u);
  for (uint32_t s = 0; s < 256; ++s) {
    const auto state = static_cast<uint8_t>(s);
    ASSERT_EQ(&map.entry(15, state), &map.entry(14, state)) << s;
  }
}

// Random decisions through many contexts round-trip and leave both maps equal.
TEST(ProbabilityMapTest, DecisionStreamRoundTrips) {
  const uint32_t count = 50000;
  std::vector<uint32_t> rows(count), contexts(count), bits(count);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return seed >> 16;
  };
  for (uint32_t k = 0; k < count; ++k) {
    rows[k] = next() % 15;
    contexts[k] = next() % 40;
    bits[k] = (next() % 8 == 0) ? 1u : (contexts[k] & 1);  // context-dependent, learnable
  }
  ProbabilityMap encodeMap;
  encodeMap.initialize();
  std::vector<uint8_t> encodeStates(40);
  ByteBuffer payload;
  BitEncoder encoder;
  encoder.init(payload);
  for (uint32_t k = 0; k < count; ++k) {
    encodeDecision(encoder, encodeMap, encodeStates[contexts[k]], rows[k], bits[k]);
  }
  encoder.finish();
  EXPECT_LT(payload.size(), count / 8 / 2);  // learnt: well under one bit per decision

  ProbabilityMap decodeMap;
  decodeMap.initialize();
  std::vector<uint8_t> decodeStates(40);
  BitDecoder decoder;
  decoder.init(payload.data(), static_cast<uint32_t>(payload.size()));
  for (uint32_t k = 0; k < count; ++k) {
    ASSERT_EQ(decodeDecision(decoder, decodeMap, decodeStates[contexts[k]], rows[k]), bits[k]) << k;
  }
  EXPECT_EQ(decodeStates, encodeStates);
  EXPECT_EQ(decodeMap.entries, encodeMap.entries);
}

}  // namespace
}  // namespace drel
