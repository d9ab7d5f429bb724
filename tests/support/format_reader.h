// Test oracle: a reader of .drel files written from docs/FORMAT.md alone, sharing no code with
// src/format or src/image. It reads the container, has a plain codec decode the payload, turns
// the plane back into the image file and checks the trailer's CRC-32C, each step as the document
// says; a disagreement with drel is a fault of the document or of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/plane_shape.h"
#include "support/plain_default_codec.h"
#include "support/plain_mixing_decoder.h"
#include "support/plain_text_codec.h"

namespace drel::test::format {

inline uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 |
         uint32_t{f[at + 3]} << 24;
}

// CRC-32C bit by bit: reflected polynomial 0x82F63B78, initial value and final XOR 0xFFFFFFFF.
inline uint32_t crc32c(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

struct Reading {
  std::string fault;           // empty: `image` is the restored file
  std::vector<uint8_t> image;  // the restored image file
  bool checked = false;        // a trailer's CRC-32C was checked
};

// The plane back into the image file: header bytes, pixels to bytes, inversion, BMP padding.
inline std::vector<uint8_t> fileOfPlane(const std::vector<uint8_t>& plane, uint32_t headerSize,
                                        uint32_t width, bool bmp, bool flips) {
  std::vector<uint8_t> file(plane.begin(), plane.begin() + headerSize);
  const size_t pixels = plane.size() - headerSize;
  const uint8_t* p = plane.data() + headerSize;
  // Bytes of `count` pixels from `p`, MSB first; `tail` fills the bits after the last one.
  const auto putBits = [&](size_t from, size_t count, uint8_t tail) {
    for (size_t k = 0; k < count; k += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b) {
        const uint8_t bit = k + b < count ? p[from + k + b] : tail;
        byte = static_cast<uint8_t>(byte << 1 | (bit & 1));
      }
      file.push_back(byte);
    }
  };
  if (width % 8 == 0) {
    putBits(0, pixels, 0);
  } else {
    size_t at = 0;
    for (; at + width <= pixels; at += width) putBits(at, width, flips ? 1 : 0);
    putBits(at, pixels - at, 0);
  }
  if (flips) {
    for (size_t k = headerSize; k < file.size(); ++k) file[k] = static_cast<uint8_t>(~file[k]);
  }
  if (bmp && file.size() >= 54) {
    const uint64_t r = (uint64_t{le32(file, 18)} + 7) / 8;
    const uint64_t padding = (4 - r % 4) % 4;
    const uint64_t offBits = le32(file, 10);
    if (padding > 0 && offBits < file.size()) {
      const uint64_t moved = (file.size() - offBits - 1) / (r + padding);
      const size_t padFrom = file.size() - moved * padding;
      std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<ptrdiff_t>(offBits));
      for (uint64_t k = 0; k < moved; ++k) {
        const auto row = file.begin() + static_cast<ptrdiff_t>(offBits + k * r);
        out.insert(out.end(), row, row + static_cast<ptrdiff_t>(r));
        const auto pad = file.begin() + static_cast<ptrdiff_t>(padFrom + k * padding);
        out.insert(out.end(), pad, pad + static_cast<ptrdiff_t>(padding));
      }
      out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(offBits + moved * r),
                 file.begin() + static_cast<ptrdiff_t>(padFrom));
      file = std::move(out);
    }
  }
  return file;
}

// Reads a whole .drel file of any codec: the default, the text or the mixing codec of any
// generation.
inline Reading readDrel(const std::vector<uint8_t>& f) {
  Reading r;
  if (f.size() < 32 || f[0] != 'D' || f[1] != 'R' || f[2] != 'E' || f[3] != 'L') {
    r.fault = "not a drel file";
    return r;
  }
  const uint32_t payloadSize = le32(f, 4);
  const uint32_t planeSize = le32(f, 8);
  const uint32_t headerSize = le32(f, 12);
  const uint32_t width = le32(f, 16);
  const uint32_t format = le32(f, 24);
  const uint8_t flags = f[28];
  const uint32_t imageFormat = format & 0xFF;
  const uint32_t generation = format >> 8 & 0xFF;
  if ((format >> 16) != 0 || (imageFormat != 1 && imageFormat != 2) || generation > 3 ||
      (generation != 0 && ((flags & 2) != 0 || (flags & 4) == 0)) || headerSize > planeSize) {
    r.fault = "unsound header";
    return r;
  }
  if (f.size() - 32 < payloadSize) {
    r.fault = "cut short";
    return r;
  }
  const size_t after = f.size() - 32 - payloadSize;
  const size_t trailerAt = 32 + size_t{payloadSize};
  const bool trailer = after == 8 && le32(f, trailerAt) == 0;
  if ((flags & 4) != 0 && !trailer) {
    r.fault = "damaged trailer";
    return r;
  }
  const ByteBuffer payload(f.begin() + 32, f.begin() + static_cast<ptrdiff_t>(trailerAt));
  const PlaneShape shape{headerSize, width, planeSize};
  const ByteBuffer plane = generation != 0
                               ? plainMixingDecode(shape, payload, static_cast<int>(generation))
                           : (flags & 2) != 0 ? plainTextDecode(payload, shape)
                                              : plainDefaultDecode(payload, shape);
  const bool bmp = imageFormat == 1;
  const bool flips = bmp == ((flags & 1) != 0);
  r.image =
      fileOfPlane(std::vector<uint8_t>(plane.begin(), plane.end()), headerSize, width, bmp, flips);
  if (trailer) {
    r.checked = true;
    if (crc32c(r.image) != le32(f, trailerAt + 4)) r.fault = "checksum mismatch";
  }
  return r;
}

}  // namespace drel::test::format
