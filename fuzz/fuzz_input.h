// Splits a fuzz input into the small numbers a target needs and the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Next little-endian value of `bytes` bytes; missing bytes read as 0.
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) {
      const uint32_t b = pos_ < size_ ? data_[pos_++] : 0u;
      v |= b << (8 * k);
    }
    return v;
  }
  const uint8_t* rest() const { return data_ + pos_; }
  size_t restSize() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace drel::fuzz
