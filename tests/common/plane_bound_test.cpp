// Plane bound: the largest plane a payload stands for, header bytes and pixels at their rates.
#include "common/plane_bound.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace drel {
namespace {

TEST(PlaneBound, HeaderBytesAndPixelsEachSpendTheirShareOfThePayload) {
  const struct {
    const char* name;
    PlaneBound bound;
    uint32_t headerSize;
    uint64_t payloadLength;
    uint64_t most;
  } cases[] = {
      {"nothing from nothing", {2700, 3200}, 0, 0, 0},
      {"a header byte needs a payload byte", {2700, 3200}, 1, 0, 0},
      {"pixels alone", {2700, 3200}, 0, 1000, 3200000},
      {"header bytes alone", {360, 46000}, 360, 1, 360},
      {"the header spends part of a byte", {2700, 3200}, 8, 1, 8 + 3200 * 2692 / 2700},
      {"the header spends whole bytes", {100, 46000}, 250, 10, 250 + 46000 * 7 + 46000 / 2},
      // One header byte more than the payload stands for: below the header size, so that any
      // plane is refused.
      {"the header alone costs too much", {360, 46000}, 361, 1, 360},
      {"the header alone costs far too much", {2000, 44000}, 0xFFFFFFFF, 1, 0xFFFFFFFE},
      // The products stay exact in 64 bits at the largest sizes.
      {"largest payload, no header", {360, 2969600}, 0, 0xFFFFFFFF, uint64_t{0xFFFFFFFF} * 2969600},
      {"largest payload and header",
       {360, 2969600},
       0xFFFFFFFF,
       0xFFFFFFFF,
       0xFFFFFFFF + uint64_t{0xFFFFFFFF} * 359 / 360 * 2969600 +
           uint64_t{0xFFFFFFFF} * 359 % 360 * 2969600 / 360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maxPlaneBytes(c.bound, c.headerSize, c.payloadLength), c.most);
  }
}

}  // namespace
}  // namespace drel
