// Codec choice: the one place that maps the API's codec to the codec's two calls and its bound on
// the plane a payload can stand for.
#pragma once

#include <cstdint>
#include <span>

#include "codec_default/default_codec.h"
#include "codec_mixing/mixing_codec.h"
#include "codec_text/text_codec.h"
#include "common/byte_buffer.h"
#include "common/plane_bound.h"
#include "common/plane_codec.h"
#include "common/plane_shape.h"
#include "drel/drel.h"
#include "format/container_header.h"

namespace drel {

struct CodecCalls {
  ByteBuffer (*encode)(const PlaneShape& shape, std::span<const uint8_t> packed);
  void (*decode)(const PlaneShape& shape, std::span<const uint8_t> payload,
                 std::span<uint8_t> packed);
  PlaneBound (*planeBound)(uint32_t width);
};

template <PlaneCodec Codec>
constexpr CodecCalls callsOf() {
  return {&Codec::encode, &Codec::decode, &Codec::planeBound};
}

static_assert(MixingGeneration == FirstMixingGeneration &&
              ShapesMixingGeneration == ShapeMixingGeneration &&
              PredictedShapesMixingGeneration == PredictedShapeMixingGeneration);

// The mixing codec codes the generation a file names (`mixingGeneration`); compression writes
// the newest.
inline CodecCalls codecOf(Codec codec, uint32_t mixingGeneration = NewestMixingGeneration) {
  switch (codec) {
    case Codec::Text:
      return callsOf<TextCodec>();
    case Codec::Mixing:
      if (mixingGeneration == MixingGeneration) return callsOf<MixingCodec>();
      if (mixingGeneration == ShapesMixingGeneration) return callsOf<ShapeMixingCodec>();
      return callsOf<PredictedShapeMixingCodec>();
    case Codec::Default:
      break;
  }
  return callsOf<DefaultCodec>();
}

}  // namespace drel
