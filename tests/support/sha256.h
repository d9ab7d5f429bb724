// SHA-256 (FIPS 180-4) for tests that pin a codec's output by its digest instead of its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drel::test {

// Computes a SHA-256 digest over bytes handed over in one or more pieces. Input gathers in a
// 64-byte block, and each time the block fills, it is mixed into eight 32-bit state words that
// carry over to the next block. Asking for the digest pads the message through the same input
// path, so it can be done once per object, after the last piece.
class Sha256 {
 public:
  void add(const uint8_t* data, size_t size) {
    for (size_t k = 0; k < size; ++k) {
      block_[fill_++] = data[k];
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    length_ += size;
  }

  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string hexDigest() {
    // Taken before the padding, because add() counts padding bytes into length_ too.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80;
    add(&one, 1);
    // Zeros stop at 56 to leave 8 bytes for the length. With 60 message bytes the 0x80 makes fill_
    // 61, so three zeros complete that block and 56 more go into another.
    const uint8_t zero = 0;
    while (fill_ != 56) add(&zero, 1);
    // Most significant byte first; the eighth byte fills the block, so add() runs the last
    // compress() before state_ is read.
    for (int k = 7; k >= 0; --k) {
      const auto b = static_cast<uint8_t>(bits >> (8 * k));
      add(&b, 1);
    }
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t h : state_) {
      for (int k = 28; k >= 0; k -= 4) out.push_back(Hex[(h >> k) & 15]);
    }
    return out;
  }

 private:
  static constexpr std::array<uint32_t, 64> K = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};

  // n must lie in 1..31: at 0 the left shift would be by 32, which is undefined.
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress() {
    std::array<uint32_t, 64> w{};
    for (size_t t = 0; t < 16; ++t) {
      w[t] = uint32_t{block_[4 * t]} << 24 | uint32_t{block_[4 * t + 1]} << 16 |
             uint32_t{block_[4 * t + 2]} << 8 | block_[4 * t + 3];
    }
    for (size_t t = 16; t < 64; ++t) {
      const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (size_t t = 0; t < 64; ++t) {
      const uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Shifted from h down to a, so that each variable takes its neighbour's value from before
      // this round.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  // Bytes waiting in block_, 0..63 between calls to add().
  size_t fill_ = 0;
  uint64_t length_ = 0;
};

inline std::string sha256Hex(const std::vector<uint8_t>& bytes) {
  Sha256 h;
  h.add(bytes.data(), bytes.size());
  return h.hexDigest();
}

}  // namespace drel::test
