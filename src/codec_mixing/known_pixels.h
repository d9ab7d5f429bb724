// Known pixels of the mixing codec's second and third generations: the pixels that placed shapes
// fixed before the row walk, one bit per pixel, which the walk skips.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/plane_memory.h"

namespace drel {

// A set of pixel indexes (0 = row 0, column 0) of a plane of `pixels` pixels in rows of `width`.
class KnownPixels {
 public:
  // The bits live in plane memory: a mask of a large plane is handed back to the system when it
  // goes (a heap block would stay with the process), and its pages of zeros cost nothing.
  KnownPixels(uint64_t pixels, uint64_t width)
      : pixels_(pixels),
        width_(width),
        wordCount_((pixels + 63) / 64),
        memory_(static_cast<size_t>(wordCount_ * sizeof(uint64_t)), false) {}

  bool empty() const { return count_ == 0; }
  uint64_t size() const { return count_; }

  bool contains(uint64_t k) const { return (word(k >> 6) >> (k & 63) & 1) != 0; }

  static constexpr uint64_t Outside = ~uint64_t{0};

  // The index of pixel (row, column), or Outside where that is no pixel of the plane.
  uint64_t indexOf(int64_t row, int64_t column) const {
    if (row < 0 || column < 0 || static_cast<uint64_t>(column) >= width_) return Outside;
    const uint64_t k = static_cast<uint64_t>(row) * width_ + static_cast<uint64_t>(column);
    return k < pixels_ ? k : Outside;
  }

  // Makes pixel k known; whether it was not yet.
  bool insert(uint64_t k) {
    const uint64_t bit = uint64_t{1} << (k & 63);
    const uint64_t old = word(k >> 6);
    if ((old & bit) != 0) return false;
    setWord(k >> 6, old | bit);
    ++count_;
    return true;
  }

  // Makes the pixels of `row` from column `from` up to (not including) `to` known, those that
  // lie in the plane (the rest are clipped off: rows above 0, columns outside the width,
  // positions past the last pixel); calls fresh(k, n) for each run of n pixels from k on that
  // were not known yet, in order.
  template <class Fresh>
  void insertRowSpan(int64_t row, int64_t from, int64_t to, Fresh&& fresh) {
    if (row < 0) return;
    const uint64_t first = static_cast<uint64_t>(std::max<int64_t>(from, 0));
    const uint64_t last =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(to, 0)), width_);
    if (first >= last) return;
    const uint64_t rowStart = static_cast<uint64_t>(row) * width_;
    if (rowStart >= pixels_) return;
    const uint64_t begin = rowStart + first;
    const uint64_t end = std::min(rowStart + last, pixels_);
    for (uint64_t k = begin; k < end;) {
      const uint64_t wordEnd = std::min(end, (k | 63) + 1);
      const uint64_t span = wordEnd - k;  // 1..64 bits from bit k & 63
      const uint64_t mask = (span == 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1) << (k & 63);
      const uint64_t old = word(k >> 6);
      const uint64_t added = mask & ~old;
      setWord(k >> 6, old | added);
      for (uint64_t bits = added; bits != 0;) {
        const auto start = static_cast<uint64_t>(std::countr_zero(bits));
        const uint64_t rest = bits >> start;
        const auto n = static_cast<uint64_t>(std::countr_one(rest));
        fresh((k & ~uint64_t{63}) + start, n);
        count_ += n;
        bits = start + n >= 64 ? 0 : bits & (~uint64_t{0} << (start + n));
      }
      k = wordEnd;
    }
  }

  // The first index in [from, limit) that is known (want = true) or not known (want = false);
  // limit if there is none.
  uint64_t next(uint64_t from, uint64_t limit, bool want) const {
    uint64_t k = from;
    while (k < limit) {
      const uint64_t bits = want ? word(k >> 6) : ~word(k >> 6);
      const uint64_t rest = bits >> (k & 63);
      if (rest != 0) return std::min(limit, k + static_cast<uint64_t>(std::countr_zero(rest)));
      k = (k | 63) + 1;
    }
    return limit;
  }

  // Gives up the indexes below k: the row walk, past them, reads them no more. The memory of
  // their bits goes back to the system a stretch at a time (a 600-dpi page's mask is about
  // 4 MiB), and they read as not known after.
  void forgetBefore(uint64_t k) {
    const uint64_t bytes = std::min(k, pixels_) / 64 * sizeof(uint64_t);
    if (bytes < released_ + ReleaseStep) return;
    memory_.release(static_cast<size_t>(released_), static_cast<size_t>(bytes));
    released_ = bytes & ~uint64_t{4095};
  }

  // Calls visit(k) for every known index, in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (uint64_t w = 0; w < wordCount_; ++w) {
      for (uint64_t bits = word(w); bits != 0; bits &= bits - 1) {
        visit(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
      }
    }
  }

 private:
  uint64_t word(uint64_t w) const {
    uint64_t bits;
    std::memcpy(&bits, memory_.data() + w * sizeof(uint64_t), sizeof bits);
    return bits;
  }
  void setWord(uint64_t w, uint64_t bits) {
    std::memcpy(memory_.data() + w * sizeof(uint64_t), &bits, sizeof bits);
  }

  static constexpr uint64_t ReleaseStep = 64 * 1024;

  uint64_t pixels_;
  uint64_t width_;
  uint64_t wordCount_;
  PlaneMemory memory_;
  uint64_t count_ = 0;
  uint64_t released_ = 0;  // bytes of the mask's front handed back
};

}  // namespace drel
