// Test fixtures: bi-level pictures from a seeded generator, written as P4 PBM or 1-bit BMP files.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace drel::test {

// A picture as its file bits: pixels[y * width + x] is the bit the file stores (0 or 1), rows in
// file order.
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

enum class Pattern { Blank, Full, Checkerboard, Noise, TextLike };

inline Bitmap makeBitmap(uint32_t width, uint32_t height, Pattern pattern, uint32_t seed = 1) {
  Bitmap b{width, height, std::vector<uint8_t>(size_t{width} * height)};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    // Text-like: runs of ink on a few "lines" of glyph rows, blank gaps between them.
    const bool inkRow = (y / 3) % 4 != 3;
    uint32_t run = 0;
    uint8_t ink = 0;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t v = 0;
      switch (pattern) {
        case Pattern::Blank:
          v = 0;
          break;
        case Pattern::Full:
          v = 1;
          break;
        case Pattern::Checkerboard:
          v = static_cast<uint8_t>((x + y) & 1);
          break;
        case Pattern::Noise:
          v = static_cast<uint8_t>(rng() & 1);
          break;
        case Pattern::TextLike:
          if (run == 0) {
            ink = static_cast<uint8_t>(inkRow && (rng() % 3 == 0));
            run = 1 + static_cast<uint32_t>(rng() % 7);
          }
          --run;
          v = ink;
          break;
      }
      b.pixels[size_t{y} * width + x] = v;
    }
  }
  return b;
}

// Packs one row MSB first; bits beyond the width in the last byte take `fillBit`.
inline void appendPackedRow(std::vector<uint8_t>& out, const Bitmap& b, uint32_t y,
                            uint8_t fillBit) {
  const uint32_t rowBytes = (b.width + 7) / 8;
  for (uint32_t byte = 0; byte < rowBytes; ++byte) {
    uint8_t v = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      const uint32_t x = byte * 8 + bit;
      const uint8_t p = x < b.width ? b.pixels[size_t{y} * b.width + x] : fillBit;
      v = static_cast<uint8_t>(v | (p & 1) << (7 - bit));
    }
    out.push_back(v);
  }
}

// The canonical P4 header, "P4\n<w> <h>\n".
inline std::string pbmHeader(uint32_t width, uint32_t height) {
  return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

// A P4 PBM. `header` empty means the canonical header. The bits beyond the width are 0 by
// default, as netpbm writes them and as decompression gives them back.
inline std::vector<uint8_t> makePbm(const Bitmap& b, std::string header = {}, uint8_t fillBit = 0) {
  if (header.empty()) header = pbmHeader(b.width, b.height);
  std::vector<uint8_t> out(header.begin(), header.end());
  for (uint32_t y = 0; y < b.height; ++y) appendPackedRow(out, b, y, fillBit);
  return out;
}

struct BmpOptions {
  bool topDown = false;             // negative biHeight
  uint8_t paddingByte = 0;          // value of the row padding bytes
  uint8_t fillBit = 0;              // bits beyond the width in each row's last byte
  std::vector<uint8_t> trailing;    // bytes after the pixel rows
  uint32_t colourTableEntries = 2;  // 4 bytes each, between the info header and the pixels
};

inline void putLe(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k)
    out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// A 1-bit BMP of `width` x `height` pixels around `body`, the bytes after the colour table: the
// stored rows, each padded to 4 bytes, and whatever follows them. BITMAPFILEHEADER,
// BITMAPINFOHEADER and the colour table (entry 1 white) as `o` asks for.
inline std::vector<uint8_t> makeBmpAround(uint32_t width, uint32_t height, const uint8_t* body,
                                          size_t bodySize, const BmpOptions& o = {}) {
  const uint32_t offBits = 54 + 4 * o.colourTableEntries;
  const uint32_t stride = ((width + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> out(offBits, 0);
  out[0] = 'B';
  out[1] = 'M';
  putLe(out, 10, offBits, 4);
  putLe(out, 14, 40, 4);
  putLe(out, 18, width, 4);
  putLe(out, 22, o.topDown ? 0u - height : height, 4);
  putLe(out, 26, 1, 2);
  putLe(out, 28, 1, 2);
  putLe(out, 34, stride * height, 4);
  for (uint32_t k = 0; k < o.colourTableEntries; ++k) {
    const uint8_t grey = k == 1 ? 0xFF : 0x00;
    out[54 + 4 * k] = out[55 + 4 * k] = out[56 + 4 * k] = grey;
  }
  out.insert(out.end(), body, body + bodySize);
  putLe(out, 2, static_cast<uint32_t>(out.size()), 4);
  return out;
}

// A 1-bit BMP of the bitmap, rows padded to 4 bytes. The rows are written in Bitmap order (the
// first Bitmap row is the file's first stored row).
inline std::vector<uint8_t> makeBmp(const Bitmap& b, const BmpOptions& o = {}) {
  const uint32_t rowBytes = (b.width + 7) / 8;
  const uint32_t stride = (rowBytes + 3) / 4 * 4;
  std::vector<uint8_t> body;
  for (uint32_t y = 0; y < b.height; ++y) {
    appendPackedRow(body, b, y, o.fillBit);
    body.insert(body.end(), stride - rowBytes, o.paddingByte);
  }
  body.insert(body.end(), o.trailing.begin(), o.trailing.end());
  return makeBmpAround(b.width, b.height, body.data(), body.size(), o);
}

}  // namespace drel::test
