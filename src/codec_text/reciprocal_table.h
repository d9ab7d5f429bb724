// Exact division by the pixel model's small totals: `range div total` as the high half of one
// 64 x 64-bit product with a table entry per total, so a pixel's coding step needs no divide
// instruction.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace drel {

// Totals handed to the table lie in [2, ReciprocalLimit): a context's two counts are each at
// least 1 and always sum to less than 6000.
inline constexpr uint32_t ReciprocalLimit = 6000;

__extension__ using Uint128 = unsigned __int128;  // gcc and clang; ISO C++ has no such type

// n div d == (n * multiplier) div 2^64 for every 32-bit n, with multiplier = 2^64 div d + 1.
//
// Why it is exact: multiplier * d = 2^64 + e with 0 < e <= d. Writing n = q*d + t with
// 0 <= t < d, n * multiplier / 2^64 = q + (t + n*e / 2^64) / d, and n*e / 2^64 < 2^32 * d / 2^64,
// which is below 1 for d < 2^32; so t + n*e / 2^64 < d and the floor is q. For one residue t
// the error only grows with n, so the largest d dividends decide exactness; the test checks
// them for every total.
struct Reciprocal {
  uint64_t multiplier = 0;

  constexpr uint32_t divide(uint32_t n) const {
    return static_cast<uint32_t>(static_cast<Uint128>(multiplier) * n >> 64);
  }
};

constexpr Reciprocal makeReciprocal(uint32_t d) {
  assert(d >= 2);  // 2^64 div 1 + 1 would not fit
  return Reciprocal{~uint64_t{0} / d + (~uint64_t{0} % d + 1 == d ? 2 : 1)};
}

constexpr std::array<Reciprocal, ReciprocalLimit> makeReciprocalTable() {
  std::array<Reciprocal, ReciprocalLimit> table{};  // entries 0 and 1 are never used
  for (uint32_t d = 2; d < ReciprocalLimit; ++d) table[d] = makeReciprocal(d);
  return table;
}

inline constexpr std::array<Reciprocal, ReciprocalLimit> ReciprocalTable = makeReciprocalTable();

}  // namespace drel
