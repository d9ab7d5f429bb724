// Logistic domain of the mixing codec: squash (logit -> probability) and its inverse, stretch,
// both in integers so that every build computes the same probabilities.
//
// A probability is in 4096ths (0..4095, the chance of a 1); a logit is ln(p / (1 - p)) in 256ths,
// clamped to [-2047, 2047] (so |logit| < 8).
#pragma once

#include <array>
#include <cstdint>

namespace drel {

// squash at the logits -2048, -1920, ..., 2048 (every 128, i.e. every 0.5 in natural units):
// round(4096 / (1 + e^(-x / 256))), with the ends pulled into 1..4095. Between two points
// squash interpolates linearly.
inline constexpr std::array<int32_t, 33> SquashPoints = {
    1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,   // -2048 .. -768
    311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,  // -640 .. 640
    3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095,  // 768 .. 2048
};

inline constexpr int32_t MaxLogit = 2047;

// Probability (1..4095) of the logit d; d outside [-2047, 2047] is clamped first.
constexpr int32_t squash(int32_t d) {
  d = d > MaxLogit ? MaxLogit : (d < -MaxLogit ? -MaxLogit : d);
  const int32_t w = d & 127;  // position between two points (d >> 7 rounds down)
  const int32_t j = (d >> 7) + 16;
  return (SquashPoints[static_cast<size_t>(j)] * (128 - w) +
          SquashPoints[static_cast<size_t>(j) + 1] * w + 64) >>
         7;
}

// stretch(p) for p = 0..4095: the smallest logit in [-2047, 2047] whose squash reaches p
// (2047 where none does), so squash(stretch(p)) >= p and stretch is monotone.
constexpr std::array<int16_t, 4096> makeStretchTable() {
  std::array<int16_t, 4096> table{};
  int32_t next = 0;  // first probability not yet given a logit
  for (int32_t d = -MaxLogit; d <= MaxLogit; ++d) {
    const int32_t p = squash(d);
    for (; next <= p; ++next) table[static_cast<size_t>(next)] = static_cast<int16_t>(d);
  }
  for (; next < 4096; ++next) table[static_cast<size_t>(next)] = MaxLogit;
  return table;
}

inline constexpr std::array<int16_t, 4096> StretchTable = makeStretchTable();

static_assert(squash(-MaxLogit) == 1 && squash(0) == 2048 && squash(MaxLogit) == 4095);
static_assert(StretchTable[2048] == 0 && StretchTable[0] == -MaxLogit);

constexpr int32_t stretch(uint32_t p) { return StretchTable[p & 4095]; }

}  // namespace drel
