// Conversion steps between an image file's bytes and its pixel plane, each over a caller's
// buffer. imageToPlane and planeToImage chain them; they are declared here for the tests.
//
// Positions are size_t and all row arithmetic is 64-bit, so a width near 2^32 (a negative
// biWidth read unsigned) cannot wrap a row length or a bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drel {

static_assert(sizeof(size_t) >= 8, "positions and row lengths are computed in 64 bits");

// Complements every byte of bytes[begin, end); nothing when begin >= end.
void invertBytes(uint8_t* bytes, size_t begin, size_t end);

// Compression, BMP: moves each row's padding bytes behind the rows, in place, so the pixel
// bytes of consecutive rows touch. Reads bfOffBits and biWidth from the file's own header.
// Rows are moved while a row and its padding end strictly before the end of the file; the rest
// stays as it is; then come the moved rows' padding bytes in row order. Does nothing (returns
// false) when no row is moved: rows without padding, fewer than 54 bytes, or bfOffBits past
// the end.
bool gatherRowPadding(uint8_t* file, size_t size);

// Decompression, BMP: undoes gatherRowPadding on a file of the same size and header, in place.
// Its header may be anything (a damaged payload): it never touches bytes outside
// file[0, size), and does nothing when no row was moved by the same rule.
bool restoreRowPadding(uint8_t* file, size_t size);

// Plane bytes that unpackPixels gives for `bytes` source bytes: 8 per byte, less the 8 - W mod 8
// bits dropped in the last byte of every complete group of (W + 7) / 8 bytes when W is not a
// multiple of 8.
uint64_t unpackedSizeOf(uint64_t bytes, uint32_t width);

// File bytes that packPixels makes from `pixels` plane bytes; the inverse of unpackedSizeOf.
// A plane that stops inside a byte still gives that byte.
uint64_t packedSizeOf(uint64_t pixels, uint32_t width);

// Turns source[begin, end) into one plane byte (0 or 1) per bit, MSB first, written from
// plane[begin] on. Rows are counted in pixels: the byte that completes a row of `width`
// pixels gives only the row's remaining bits and the next byte starts a new row. Width 0 and
// multiples of 8 keep every bit. Returns the plane position reached; writes nothing beyond
// begin + unpackedSizeOf(end - begin, width).
size_t unpackPixels(const uint8_t* source, uint8_t* plane, size_t begin, size_t end,
                    uint32_t width);

// The mirror: packs plane[begin, end), each byte read through its lowest bit, into file bytes
// from file[begin] on, MSB first. The byte that completes a row is closed with its remaining
// low bits 0, or 1 with `fillOnes`; a plane ending inside a byte is closed with 0 bits. Returns
// the file position reached; writes nothing beyond begin + packedSizeOf(end - begin, width).
size_t packPixels(const uint8_t* plane, uint8_t* file, size_t begin, size_t end, uint32_t width,
                  bool fillOnes = false);

}  // namespace drel
