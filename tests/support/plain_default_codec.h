// The default codec written the plain way, for tests and fuzzing to compare the codec with.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "codec_default/bit_coder.h"
#include "codec_default/context_layout.h"
#include "codec_default/header_byte_model.h"
#include "codec_default/probability_map.h"
#include "common/byte_buffer.h"
#include "common/plane_neighbour.h"
#include "common/plane_shape.h"
#include "support/plane.h"

namespace drel::test {

// The codec written the plain way: every context gathered afresh at every pixel, no sliding
// windows, no split loops, and the state bytes in whole pages of 256 rows of 16 bytes, made on
// first use. The codec must match it byte for byte.
inline ByteBuffer plainDefaultEncode(const Plane& plane, uint32_t* pageCount = nullptr) {
  std::map<uint32_t, std::array<uint8_t, 4096>> pages;
  pages[0] = {};
  ProbabilityMap map;
  map.initialize();
  ByteBuffer payload;
  BitEncoder encoder;
  encoder.init(payload);
  const uint8_t* x = plane.bytes.data();
  const uint64_t n = plane.size();
  uint8_t* const page0 = pages[0].data();
  for (uint32_t k = 0; k < plane.headerSize; ++k) {
    encodeHeaderByte(encoder, map, HeaderNodes(page0, HeaderNodeCount), x[k]);
  }
  uint32_t prev = 0;
  for (uint64_t i = plane.headerSize; i < n; ++i) {
    if (i < fullContextStart(plane.headerSize, plane.width)) {
      encodeDecision(encoder, map, page0[prev * 16], 0, x[i] ^ prev);
    } else {
      const PixelContext ctx =
          contextOf(gatherNeighbourhood(x, i, plane.width), pageIndexMask(plane.size()));
      encodeDecision(encoder, map, pages[ctx.page][ctx.row * 16 + ctx.column], ctx.column,
                     x[i] ^ prev);
    }
    prev = x[i];
  }
  encoder.finish();
  if (pageCount != nullptr) *pageCount = static_cast<uint32_t>(pages.size());
  return payload;
}

// Its decoder, step for step: what any payload, damaged ones included, decodes to.
inline ByteBuffer plainDefaultDecode(const ByteBuffer& payload, const PlaneShape& shape,
                                     uint32_t* pageCount = nullptr) {
  std::map<uint32_t, std::array<uint8_t, 4096>> pages;
  pages[0] = {};
  ProbabilityMap map;
  map.initialize();
  BitDecoder decoder;
  decoder.init(payload.data(), static_cast<uint32_t>(payload.size()));
  const uint64_t n = shape.planeSize;
  const uint32_t headerSize = std::min(shape.headerSize, shape.planeSize);
  ByteBuffer x(n);
  uint8_t* const page0 = pages[0].data();
  for (uint32_t k = 0; k < headerSize; ++k) {
    x[k] = decodeHeaderByte(decoder, map, HeaderNodes(page0, HeaderNodeCount));
  }
  uint32_t prev = 0;
  for (uint64_t i = headerSize; i < n; ++i) {
    uint32_t decision = 0;
    if (i < fullContextStart(headerSize, shape.width)) {
      decision = decodeDecision(decoder, map, page0[prev * 16], 0);
    } else {
      const PixelContext ctx =
          contextOf(gatherNeighbourhood(x.data(), i, shape.width), pageIndexMask(shape.planeSize));
      decision =
          decodeDecision(decoder, map, pages[ctx.page][ctx.row * 16 + ctx.column], ctx.column);
    }
    x[i] = static_cast<uint8_t>(prev ^ decision);
    prev = x[i];
  }
  if (pageCount != nullptr) *pageCount = static_cast<uint32_t>(pages.size());
  return x;
}

}  // namespace drel::test
