// Context slots of the mixing codec: the 32-bit adaptive probability each context owns, and the
// tables they live in. Integer arithmetic throughout, so that every build and CPU makes the same
// predictions from the same history.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/plane_memory.h"

namespace drel {

// A context slot is 32 bits: the chance of a 1 in 65536ths, less one half (bits 0-15, so that
// a slot of zeros is a fresh one), how often the context was seen (bits 16-23, up to
// SlotCountLimit) and, in hashed tables, a check byte (24-31) that tells the slot's owner apart
// from other contexts hashed to the same place.
inline constexpr uint32_t FreshSlot = 0;  // p = 1/2, never seen, check 0
inline constexpr uint32_t SlotCountLimit = 255;

// A slot seen n times moves its probability by 1 / (n + 1.3) of the way to the decision: the
// average of what it has seen, then (from SlotCountLimit on) a slow moving average; 1.3 is the
// offset that measured best. SlotRate[n] = 655360 div (10n + 13), the fraction in 65536ths.
constexpr std::array<uint32_t, SlotCountLimit + 1> makeSlotRates() {
  std::array<uint32_t, SlotCountLimit + 1> rates{};
  for (uint32_t n = 0; n <= SlotCountLimit; ++n) rates[n] = 655360 / (10 * n + 13);
  return rates;
}
inline constexpr std::array<uint32_t, SlotCountLimit + 1> SlotRate = makeSlotRates();

constexpr uint32_t slotProbability(uint32_t slot) {  // 4096ths
  return ((slot ^ 0x8000) & 0xFFFF) >> 4;
}
constexpr uint32_t slotCount(uint32_t slot) { return (slot >> 16) & 0xFF; }

constexpr uint32_t updatedSlot(uint32_t slot, uint32_t bit) {
  // Worked on p - 1/2, which is what the low 16 bits hold as a signed number: the same steps as
  // on p, without converting back and forth.
  const int32_t s = static_cast<int16_t>(slot & 0xFFFF);
  const uint32_t n = slotCount(slot);
  const int32_t target = bit != 0 ? 0x7FFF : -0x8000;
  // Stays within [-0x8000, 0x7FFF]: the step is a fraction below 1 of the distance, rounded down.
  const int32_t q = s + static_cast<int32_t>((int64_t{target - s} * SlotRate[n]) >> 16);
  const uint32_t count = n + (n < SlotCountLimit ? 1 : 0);
  return (slot & 0xFF000000) | count << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
}

// A slot as a model sees it: where it lives and what it holds (a fresh value when the slot
// belongs to another context); the update stores the new value back.
struct SlotRef {
  uint32_t* slot;
  uint32_t value;

  [[gnu::always_inline]] void update(uint32_t bit) const { *slot = updatedSlot(value, bit); }
};

// One slot per context value below `Contexts`, all fresh at the start. A table that is touched
// only here and there (the shape bitmaps' of a page) is better off in small pages: made without
// `largePages`, it is (see PlaneMemory).
template <uint32_t Contexts>
class DirectSlotTable {
 public:
  static constexpr uint32_t Size = Contexts;

  static_assert(FreshSlot == 0, "the table starts as zero-filled memory");
  explicit DirectSlotTable(bool largePages = true)
      : memory_(sizeof(uint32_t) * Contexts, largePages),
        slots_(reinterpret_cast<uint32_t*>(memory_.data())) {}
  DirectSlotTable(const DirectSlotTable& other)
      : memory_(other.memory_), slots_(reinterpret_cast<uint32_t*>(memory_.data())) {}
  DirectSlotTable& operator=(const DirectSlotTable&) = delete;

  [[gnu::always_inline]] SlotRef at(uint32_t context) {
    assert(context < Contexts);
    uint32_t* slot = &slots_[context];
    return {slot, *slot};
  }

 private:
  PlaneMemory memory_;  // zero-filled, and untouched where no context comes
  uint32_t* slots_;
};

// A pair of neighbouring slots in a hashed table and the check byte of their contexts.
struct SlotPair {
  uint32_t* pair;
  uint32_t check;
};

// 2^bits slots in pairs. A context's west pixel picks the slot within a pair; the pair and the
// check byte come from a hash of the other pixels, which are known one pixel early, so that the
// pair can be fetched from memory while the pixel before is coded. A slot whose check byte
// differs belongs to another context: the new context takes it over, fresh. The size is set
// when the table is made (a small plane gets a small table, which costs it less to start).
class HashedSlotTable {
 public:
  static constexpr uint32_t MinBits = 2;
  static constexpr uint32_t MaxBits = 20;

  explicit HashedSlotTable(uint32_t bits)
      : pairShift_(64 - (bits - 1)),
        memory_(sizeof(uint32_t) << bits, bits == MaxBits),
        slots_(reinterpret_cast<uint32_t*>(memory_.data())) {
    assert(bits >= MinBits && bits <= MaxBits);
  }
  HashedSlotTable(const HashedSlotTable& other)
      : pairShift_(other.pairShift_),
        memory_(other.memory_),
        slots_(reinterpret_cast<uint32_t*>(memory_.data())) {}
  HashedSlotTable& operator=(const HashedSlotTable&) = delete;

  // The pair of the contexts whose pixels other than the west one hash to `h` (its top bits - 1
  // bits; the check byte the 8 bits below them); starts fetching it where `fetch`.
  [[gnu::always_inline]] SlotPair locate(uint64_t h, bool fetch = true) {
    uint32_t* pair = &slots_[(h >> pairShift_) << 1];
    if (fetch) __builtin_prefetch(pair);
    return {pair, static_cast<uint32_t>(h >> (pairShift_ - 8)) & 0xFF};
  }

 private:
  uint32_t pairShift_;
  PlaneMemory memory_;  // zero-filled: every slot fresh with check 0
  uint32_t* slots_;
};

// The slot of the context whose west pixel is `west` in a pair `locate` gave.
[[gnu::always_inline]] inline SlotRef selectSlot(SlotPair pair, uint32_t west) {
  uint32_t* slot = pair.pair + west;
  const uint32_t value = *slot;
  return {slot, value >> 24 == pair.check ? value : (pair.check << 24 | FreshSlot)};
}

}  // namespace drel
