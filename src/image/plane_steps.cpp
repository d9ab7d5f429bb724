// Conversion steps: inversion and BMP row padding.
#include "image/plane_steps.h"

#include <cstring>

#include "common/byte_buffer.h"
#include "image/bmp_layout.h"

namespace drel {
namespace {

// Rows that gatherRowPadding moves: row k (from 0) moves when offBits + (k + 1) * (R + P) is
// below the file size, so a row whose padding ends exactly at the end stays in place.
struct PaddedRows {
  size_t offBits = 0;
  size_t rowBytes = 0;
  size_t paddingBytes = 0;
  size_t moved = 0;
};

// Reads the geometry from the file's own header. moved = 0 when nothing moves: no padding,
// a file too short for the header, or bfOffBits at or past the end.
PaddedRows paddedRowsOf(const uint8_t* file, size_t size) {
  PaddedRows rows;
  if (size < BmpHeadersSize) return rows;
  const BmpRowGeometry geometry = bmpRowGeometry(bmpWidth(file));
  rows.offBits = bmpOffBits(file);
  rows.rowBytes = geometry.rowBytes;
  rows.paddingBytes = geometry.paddingBytes;
  if (rows.paddingBytes == 0 || rows.offBits >= size) return rows;
  rows.moved = (size - rows.offBits - 1) / (rows.rowBytes + rows.paddingBytes);
  return rows;
}

}  // namespace

void invertBytes(uint8_t* bytes, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

bool gatherRowPadding(uint8_t* file, size_t size) {
  const PaddedRows rows = paddedRowsOf(file, size);
  if (rows.moved == 0) return false;
  const size_t r = rows.rowBytes;
  const size_t p = rows.paddingBytes;
  // Rows only move towards the front, so one pass in place suffices; the padding is kept
  // aside until the rest has moved.
  ByteBuffer padding(rows.moved * p);
  size_t from = rows.offBits;
  size_t to = rows.offBits;
  for (size_t k = 0; k < rows.moved; ++k) {
    std::memcpy(padding.data() + k * p, file + from + r, p);
    std::memmove(file + to, file + from, r);
    from += r + p;
    to += r;
  }
  std::memmove(file + to, file + from, size - from);
  std::memcpy(file + to + (size - from), padding.data(), padding.size());
  return true;
}

GatheredPositions::GatheredPositions(const uint8_t* file, size_t size) {
  const PaddedRows rows = paddedRowsOf(file, size);
  if (rows.moved == 0) return;
  offBits_ = rows.offBits;
  rowBytes_ = rows.rowBytes;
  paddingBytes_ = rows.paddingBytes;
  moved_ = rows.moved;
  // The moved rows' pixels, then the rest from its old place, then the padding.
  restEnd_ = size - moved_ * paddingBytes_;
}

size_t GatheredPositions::originalOf(size_t position) const {
  if (moved_ == 0 || position < offBits_) return position;
  const size_t stride = rowBytes_ + paddingBytes_;
  const size_t inRows = position - offBits_;
  if (inRows < moved_ * rowBytes_) {
    return offBits_ + inRows / rowBytes_ * stride + inRows % rowBytes_;
  }
  if (position < restEnd_) return position + moved_ * paddingBytes_;
  const size_t inPadding = position - restEnd_;
  return offBits_ + inPadding / paddingBytes_ * stride + rowBytes_ + inPadding % paddingBytes_;
}

bool restoreRowPadding(uint8_t* file, size_t size) {
  const PaddedRows rows = paddedRowsOf(file, size);
  if (rows.moved == 0) return false;
  const size_t r = rows.rowBytes;
  const size_t p = rows.paddingBytes;
  // The padding sits in the last moved * P bytes; the rows move back towards the end, so they
  // are placed last row first, after the unmoved rest.
  ByteBuffer padding(file + size - rows.moved * p, file + size);
  const size_t restFrom = rows.offBits + rows.moved * r;
  const size_t restTo = rows.offBits + rows.moved * (r + p);
  std::memmove(file + restTo, file + restFrom, size - restTo);
  for (size_t k = rows.moved; k-- > 0;) {
    uint8_t* row = file + rows.offBits + k * (r + p);
    std::memmove(row, file + rows.offBits + k * r, r);
    std::memcpy(row + r, padding.data() + k * p, p);
  }
  return true;
}

}  // namespace drel
