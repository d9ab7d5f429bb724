// Test oracle: a small reader of P4 PBM and 1-bit BMP files that shares no code with src/, so
// that a round trip can be judged by something other than the conversion it checks.
//
// It finds the image rows as the file formats lay them out (a PBM header read the way netpbm
// reads it; a BMP's |biHeight| rows of (biWidth + 7) / 8 pixel bytes, padded to 4 bytes), and
// says which bits of the file need not come back: those past the width in the last pixel byte
// of each image row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace drel::test {

struct ImageRowsRead {
  bool bmp = false;
  uint32_t width = 0;
  uint64_t rows = 0;       // image rows the header announces (the file may hold fewer)
  uint64_t dataStart = 0;  // file position of the first row
  uint64_t rowBytes = 0;   // pixel bytes per row
  uint64_t stride = 0;     // distance between rows (rowBytes plus padding)
};

namespace independent {

inline bool isSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// netpbm's pm_getc: a '#' starts a comment that is swallowed up to its line end, which is
// returned in its place. Returns -1 at the end.
inline int getChar(const std::vector<uint8_t>& f, size_t& pos) {
  if (pos >= f.size()) return -1;
  int c = f[pos++];
  if (c == '#') {
    do {
      if (pos >= f.size()) return -1;
      c = f[pos++];
    } while (c != '\n' && c != '\r');
  }
  return c;
}

// netpbm's pm_getuint: white space and comments, then digits; the character that ends the
// digits is consumed.
inline std::optional<uint64_t> getNumber(const std::vector<uint8_t>& f, size_t& pos) {
  int c;
  do {
    c = getChar(f, pos);
  } while (c >= 0 && isSpace(static_cast<uint8_t>(c)));
  if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
    c = getChar(f, pos);
  }
  if (c < 0) return std::nullopt;  // the file ended inside the header
  return value;
}

inline uint32_t le(const std::vector<uint8_t>& f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | f[at + static_cast<size_t>(k)];
  return v;
}

}  // namespace independent

inline std::optional<ImageRowsRead> readImageRows(const std::vector<uint8_t>& f) {
  using namespace independent;
  ImageRowsRead r;
  if (f.size() >= 54 && f[0] == 'B' && f[1] == 'M') {
    if ((le(f, 28, 2) & 0xFF) != 1) return std::nullopt;
    r.bmp = true;
    r.width = le(f, 18, 4);
    const auto height = static_cast<int64_t>(static_cast<int32_t>(le(f, 22, 4)));
    r.rows = static_cast<uint64_t>(height < 0 ? -height : height);
    r.dataStart = le(f, 10, 4);
    r.rowBytes = (uint64_t{r.width} + 7) / 8;
    r.stride = (r.rowBytes + 3) / 4 * 4;
    return r;
  }
  if (f.size() < 3 || f[0] != 'P' || f[1] != '4' || !(isSpace(f[2]) || f[2] == '#')) {
    return std::nullopt;
  }
  size_t pos = 2;
  const std::optional<uint64_t> width = getNumber(f, pos);
  if (!width) return std::nullopt;
  const std::optional<uint64_t> height = getNumber(f, pos);
  if (!height) return std::nullopt;
  r.width = static_cast<uint32_t>(*width);
  r.rows = *height;
  r.dataStart = pos;
  r.rowBytes = (*width + 7) / 8;
  r.stride = r.rowBytes;
  return r;
}

// The file with the bits that need not come back set to 0: what a lossless round trip gives.
inline std::vector<uint8_t> zeroBitsPastWidth(std::vector<uint8_t> f, const ImageRowsRead& r) {
  const uint32_t used = r.width % 8;
  if (used == 0) return f;
  const auto keep = static_cast<uint8_t>(0xFF << (8 - used));
  for (uint64_t y = 0; y < r.rows; ++y) {
    const uint64_t last = r.dataStart + y * r.stride + r.rowBytes - 1;
    if (last >= f.size()) break;
    f[last] &= keep;
  }
  return f;
}

// The same for any file the reader understands; other files come back unchanged.
inline std::vector<uint8_t> zeroBitsPastWidth(const std::vector<uint8_t>& f) {
  const std::optional<ImageRowsRead> r = readImageRows(f);
  return r ? zeroBitsPastWidth(f, *r) : f;
}

// The stored bit of pixel (x, y), row y in file order; the row must lie inside the file.
inline uint8_t storedPixel(const std::vector<uint8_t>& f, const ImageRowsRead& r, uint32_t x,
                           uint64_t y) {
  const uint8_t byte = f[r.dataStart + y * r.stride + x / 8];
  return static_cast<uint8_t>((byte >> (7 - x % 8)) & 1);
}

}  // namespace drel::test
