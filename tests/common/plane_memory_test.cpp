// Plane memory handed back in part: the whole pages inside the range read as 0 after, the bytes
// of the pages it only partly covers and everything outside it stay.
#include "common/plane_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drel {
namespace {

constexpr size_t Page = 4096;

uint8_t patternAt(size_t k) { return static_cast<uint8_t>(k * 7 + 1) | 1; }  // never 0

// Byte k of `data` after its pages inside [from, to) of the block were released: 0 where the
// whole page lay inside, else the pattern (pages counted from the block's start, which is
// page-aligned when mapped).
void expectReleased(const uint8_t* data, size_t size, size_t from, size_t to) {
  const size_t first = (from + Page - 1) / Page * Page;
  const size_t last = to / Page * Page;
  for (size_t k = 0; k < size; ++k) {
    const uint8_t expected = k >= first && k < last ? 0 : patternAt(k);
    ASSERT_EQ(data[k], expected) << "byte " << k << " of [" << from << ", " << to << ")";
  }
}

TEST(PlaneMemoryTest, ReleaseClearsWholePagesInsideTheRangeOnly) {
  const size_t size = (size_t{1} << 21) + 3 * Page + 100;  // mapped: past the heap's sizes
  struct Case {
    size_t from, to;
  };
  for (const Case& c : std::vector<Case>{{0, size},
                                         {10, 3 * Page - 1},
                                         {Page, 2 * Page},
                                         {Page + 1, 2 * Page},  // less than a whole page
                                         {5 * Page, Page},      // empty
                                         {size - 100, size + Page}}) {
    PlaneMemory memory(size);
    for (size_t k = 0; k < size; ++k) memory.data()[k] = patternAt(k);
    memory.release(c.from, c.to);
#if defined(__linux__)
    expectReleased(memory.data(), size, c.from, std::min(c.to, size));
#endif
  }
}

// A heap block handed back through its address: only the pages wholly inside the range.
TEST(PlaneMemoryTest, ReleasePagesKeepsThePartlyCoveredPages) {
  std::vector<uint8_t> block(20 * Page + 123);
  for (size_t k = 0; k < block.size(); ++k) block[k] = patternAt(k);
  const size_t offset = 3 * Page / 2;  // a range that starts and ends inside pages
  PlaneMemory::releasePages(block.data() + offset, 10 * Page);
#if defined(__linux__)
  const auto start = reinterpret_cast<uintptr_t>(block.data());
  for (size_t k = 0; k < block.size(); ++k) {
    const uintptr_t at = start + k;
    const uintptr_t first = (start + offset + Page - 1) / Page * Page;
    const uintptr_t last = (start + offset + 10 * Page) / Page * Page;
    ASSERT_EQ(block[k], at >= first && at < last ? 0 : patternAt(k)) << "byte " << k;
  }
#endif
}

}  // namespace
}  // namespace drel
