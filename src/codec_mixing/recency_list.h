// Recency list of the mixing codec's shape dictionary: the shapes ordered most recently placed
// first, a placement naming its shape by rank in it.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

namespace drel {

// Each shape holds the time it last came to the front; its rank is the number of shapes with a
// later time. The times are counted in a Fenwick tree, so that a rank, the shape at a rank and a
// move to the front each take O(log n) steps: a damaged payload may ask for millions of them
// over a dictionary as large. When the times run out of room they are renumbered in order.
class RecencyList {
 public:
  uint64_t size() const { return times_.size(); }

  // Puts `count` new shapes, numbered from size() on, at the front in their order (the first
  // of them first).
  void addToFront(uint32_t count) {
    const auto first = static_cast<uint32_t>(times_.size());
    reserveTimes(count);
    times_.resize(size_t{first} + count);
    for (uint32_t j = count; j-- > 0;) place(first + j, nextTime_++);
  }

  // The rank of `shape` (0: the front).
  uint64_t rankOf(uint32_t shape) const {
    assert(shape < times_.size());
    return times_.size() - countUpTo(times_[shape]);
  }

  // The shape at `rank` (< size()).
  uint32_t at(uint64_t rank) const {
    assert(rank < times_.size());
    // The (size - rank)-th earliest time, by descent through the tree.
    uint64_t wanted = times_.size() - rank;
    uint64_t position = 0;
    for (uint64_t step = topStep(); step != 0; step >>= 1) {
      if (position + step <= tree_.size() && tree_[position + step - 1] < wanted) {
        position += step;
        wanted -= tree_[position - 1];
      }
    }
    return owner_[position];
  }

  void moveToFront(uint32_t shape) {
    assert(shape < times_.size());
    reserveTimes(1);  // first: renumbering moves the shape's time too
    remove(times_[shape]);
    place(shape, nextTime_++);
  }

 private:
  void place(uint32_t shape, uint64_t time) {
    times_[shape] = time;
    owner_[time] = shape;
    for (uint64_t k = time + 1; k <= tree_.size(); k += k & (~k + 1)) ++tree_[k - 1];
  }
  void remove(uint64_t time) {
    for (uint64_t k = time + 1; k <= tree_.size(); k += k & (~k + 1)) --tree_[k - 1];
  }
  // How many shapes hold a time <= `time`.
  uint64_t countUpTo(uint64_t time) const {
    uint64_t n = 0;
    for (uint64_t k = time + 1; k > 0; k -= k & (~k + 1)) n += tree_[k - 1];
    return n;
  }
  uint64_t topStep() const {
    uint64_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    return tree_.empty() ? 0 : step;
  }

  // Room for `more` times from nextTime_ on: the tree grows to twice the shapes, the times
  // renumbered 0, 1, ... in their order.
  void reserveTimes(uint64_t more) {
    if (nextTime_ + more <= tree_.size()) return;
    std::vector<uint32_t> order;
    order.reserve(times_.size());
    for (uint64_t t = 0; t < nextTime_; ++t) {
      if (t < owner_.size() && isLive(t)) order.push_back(owner_[t]);
    }
    const uint64_t capacity = 2 * (times_.size() + more) + 64;
    tree_.assign(capacity, 0);
    owner_.assign(capacity, 0);
    nextTime_ = 0;
    for (const uint32_t shape : order) place(shape, nextTime_++);
  }
  bool isLive(uint64_t time) const {
    const uint32_t shape = owner_[time];
    return shape < times_.size() && times_[shape] == time;
  }

  std::vector<uint64_t> times_;  // by shape
  std::vector<uint32_t> owner_;  // by time: the shape that came to the front then
  std::vector<uint64_t> tree_;   // Fenwick tree over the times: 1 where a shape holds the time
  uint64_t nextTime_ = 0;
};

}  // namespace drel
