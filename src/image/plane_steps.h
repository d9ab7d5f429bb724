// Steps between an image file's bytes and its packed plane, each over a caller's buffer.
// prepareImage and finishImage chain them; they are declared here for the tests. The
// unpacking of pixels into plane bytes and back is the packed plane's (common/packed_plane.h).
//
// Positions are size_t and all row arithmetic is 64-bit, so a width near 2^32 (a negative
// biWidth read unsigned) cannot wrap a row length or a bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/packed_plane.h"

namespace drel {

// Complements every byte of bytes[begin, end); nothing when begin >= end.
void invertBytes(uint8_t* bytes, size_t begin, size_t end);

// Compression, BMP: moves each row's padding bytes behind the rows, in place, so the pixel
// bytes of consecutive rows touch. Reads bfOffBits and biWidth from the file's own header.
// Rows are moved while a row and its padding end strictly before the end of the file; the rest
// stays as it is; then come the moved rows' padding bytes in row order. Does nothing (returns
// false) when no row is moved: rows without padding, fewer than 54 bytes, or bfOffBits past
// the end.
bool gatherRowPadding(uint8_t* file, size_t size);

// Where each byte of a file that gatherRowPadding rearranged lay before it, by the same rule
// read from the same header (which gathering leaves as it is).
class GatheredPositions {
 public:
  // No rearrangement: every byte stays (a PBM).
  GatheredPositions() = default;
  GatheredPositions(const uint8_t* file, size_t size);
  size_t originalOf(size_t position) const;

 private:
  size_t offBits_ = 0;
  size_t rowBytes_ = 0;
  size_t paddingBytes_ = 0;
  size_t moved_ = 0;
  size_t restEnd_ = 0;  // where the moved rows' padding begins
};

// Decompression, BMP: undoes gatherRowPadding on a file of the same size and header, in place.
// Its header may be anything (a damaged payload): it never touches bytes outside
// file[0, size), and does nothing when no row was moved by the same rule.
bool restoreRowPadding(uint8_t* file, size_t size);

}  // namespace drel
