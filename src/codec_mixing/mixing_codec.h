// Mixing codec: each pixel predicted by several context models over 2-D templates, mixed in the
// logistic domain and refined, coded with a binary arithmetic coder; white (or black) areas go
// in one step each as run lengths. Slower than the other codecs, and much smaller on text.
// The payload format is described in docs/MIXING_FORMAT.md. It has three generations: the first
// codes every pixel so; the second sizes its hashed tables to the plane and codes, before the
// pixels, a layer of shapes by reference: a dictionary of bitmaps and their placements, whose
// pixels and white rings the row walk then skips, so that repeated glyphs cost a few bits each
// instead of their edges; the third (what -m writes) names each placed shape from the shapes
// placed before it, as text is predicted from the letters before, steps along a line from its
// baseline, and codes new shapes' bitmaps with a stronger model.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_buffer.h"
#include "common/plane_codec.h"
#include "common/plane_shape.h"

namespace drel {

struct MixingModels;
class ShapeFinder;
struct PixelLayout;
struct ShapePlan;

// The payload generations (the codec generation of the file's format).
inline constexpr uint32_t FirstMixingGeneration = 1;
inline constexpr uint32_t ShapeMixingGeneration = 2;
inline constexpr uint32_t PredictedShapeMixingGeneration = 3;

// Bits t of the hashed and match tables (2^t slots and entries each) for a plane of `pixels`
// pixels (a chain: its first plane's). The first generation's are always 2^20; the second's
// follow the pixel count, so that a small plane pays for small tables only: within 2^12..2^20,
// four slots per pixel and more. With one or two per pixel (t = bits(P) or bits(P) + 1),
// crops of 300 x 300 pixels from the corpus pages came out up to 5 and 4 bytes larger than
// with tables of 2^20 (of 80 crops at 300 and 520 pixels square, 38 and 11 grew by more than a
// byte; with four, 5, by at most 3 bytes).
constexpr uint32_t TableBitsOverPixelBits = 2;
constexpr uint32_t mixingTableBits(uint32_t generation, uint64_t pixels) {
  if (generation == FirstMixingGeneration) return 20;
  uint32_t digits = 0;
  for (uint64_t p = pixels; p != 0; p >>= 1) ++digits;
  const uint32_t t = digits + TableBitsOverPixelBits;
  return t < 12 ? 12 : t > 20 ? 20 : t;
}

// The pixels of a plane of `shape` and the rows they make (the last may be partial).
PixelLayout pixelLayoutOf(const PlaneShape& shape);

// The planes of one chain (the pages of a document, in order), each with its own payload: every
// model, mixer and map goes on from what it learned on the planes before, only the look-backs
// into the previous plane (match positions, glyph offsets) start afresh. The first plane of a
// chain is coded exactly as MixingCodec (ShapeMixingCodec) codes a plane alone; the planes must
// be decoded in the order they were encoded, by a chain of their own, of the same generation.
// From the second generation on the shape dictionary goes along too: the encoder's ShapeFinder
// plans each plane's shapes against what the planes before sent. A plane whose placements would
// stand for more plane bytes per payload byte than planeBound allows is coded without them, and its
// plan forgotten.
class MixingChain {
 public:
  explicit MixingChain(uint32_t generation = FirstMixingGeneration);
  ~MixingChain();
  MixingChain(MixingChain&&) noexcept;
  MixingChain& operator=(MixingChain&&) noexcept;

  ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  // The second or third generation with `plan` instead of the finder's (a plan the codec cannot
  // code, or whose plane would break the bound, is not coded, as the finder's).
  ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed,
                    const ShapePlan& plan);
  void decode(const PlaneShape& shape, std::span<const uint8_t> payload, std::span<uint8_t> packed);
  // Encodes a plane of the second or third generation whose packed form the caller is done with:
  // once unpacked, its pages go back to the system (it reads as 0 after), so that it and the walk's
  // known pixels are not held at once.
  ByteBuffer encodeReleasing(const PlaneShape& shape, std::span<uint8_t> packed);
  // Decodes the chain's last plane: the models go before the plane is packed, so that they and
  // the packed plane are not held at once.
  void decodeLast(const PlaneShape& shape, std::span<const uint8_t> payload,
                  std::span<uint8_t> packed);

 private:
  void decodeInto(const PlaneShape& shape, std::span<const uint8_t> payload,
                  std::span<uint8_t> packed, bool last);
  ByteBuffer encodeShapes(const PlaneShape& shape, std::span<const uint8_t> packed,
                          const ShapePlan* given, uint8_t* releasable = nullptr);
  MixingModels& modelsForNextPlane(const PlaneShape& shape);
  uint32_t generation_;
  std::unique_ptr<MixingModels> models_;  // made on the first plane
  std::unique_ptr<ShapeFinder> finder_;   // the shape layer's encoder's
};

// A PlaneCodec (common/plane_codec.h) of the first generation, which the files of earlier
// releases hold.
struct MixingCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);

  // The most plane bytes a payload byte can stand for in a plane of `width` (0: one row); a
  // file that claims more is a decompression bomb, refused before its plane is allocated. Every
  // plane byte costs a coded decision, except inside runs:
  // - a pixel decision has a probability within 1..4095 4096ths, so it costs at least
  //   log2(4096 / 4095) = 0.000352 bits: at most 22,724 pixels per payload byte;
  // - a header byte is 8 decisions of at least log2(256 / 255) = 0.00565 bits: at most 177;
  // - a run stands for at most min(width, 1024) pixels (with the pixel that ends it) and costs
  //   at least one decision of 0.00565 bits: at most 1417 * min(width, 1024) pixels per byte,
  //   which passes the pixels' own rate from width 17 on.
  // Measured (bench/plane_bound_probe.cpp), the planes of 2^26 bytes closest to those rates:
  // header bytes of 0 or 0xFF, 177.1 plane bytes per payload byte; pixels of 0 at widths 1 to 7,
  // 22,703 (of 1, 11,353, and so in a single row of 1, which has no rows above to run along);
  // pixels of 0 at widths 16, 17, 32 and 64, 22,649, 24,071, 45,283 and 90,443 (1415 per column
  // from 17 on); at width 1024 and wider 1,398,101; at 2^27 pixels of 0 and widths 1024 and
  // 65536, 95 payload bytes (1,412,818), of 1 at width 65536 111 (1,209,169); at width
  // 1728 113 and 210. The limits keep a margin of 2x over the theoretical rates, which the
  // measured ones approach: 360 header bytes (2.03 x 177), max(46,000 (2.02 x 22,724), 2900 *
  // min(width, 1024) (2.05 x 1417 per column)) pixels, so no encoder output is refused, while a
  // 4 GiB plane needs at least 1447 payload bytes, and 93,369 at a width below 17. The decoder
  // stops once well past the payload's end, so pixels decoded one at a time are bounded by the
  // bytes it reads too. Files crafted to the limit (a plane of header bytes alone, widths 1, 16
  // and 1728, a single row of 2^32 - 1, payloads of zeros, 0xFF and noise) cost at most 3.2 ms
  // and 1.8 MB of memory per payload byte to decode (4.7 s and 2.5 GiB for the 1447 zero bytes
  // that claim a blank single row of 2^32 - 1: its runs fill the whole plane), besides the tables
  // (40 MiB in the first generation, up to that in the second); the plane and its packed form are
  // at most 3.4 MB per payload byte. The second generation keeps to the same bound: placed shapes
  // make pixels cheaper than any rate above, so its encoder codes a plane whose placements would
  // pass the bound without them; and decoding stays bounded by the plane a file may claim, the
  // pastes covering at most the plane's pixels once over. Within it a crafted file costs more:
  // pasted pixels cost no decisions, so the decoder paints and walks the whole plane claimed,
  // where a first-generation payload at the limit runs out about halfway (the margin of 2).
  // Measured (bench/shape_bound_probe.cpp; medians of 3 runs alternated with the first
  // generation's zeros, on a shared machine), the costliest is one shape of 2^16 ink pixels
  // pasted over the plane, 362 payload bytes claiming 2^30: 5.7 ms and 3.7 MB per payload byte
  // in a single row, 6.0 ms at width 1728 (the first generation's zeros in the same runs: 1.9
  // and 1.3 ms, 1.8 MB); at width 1 (2^26 from 1459 bytes) 6.6 ms and 100 KB (1.9 ms, 65 KB),
  // the walk's start of each known row being the cost there; at width 16 0.5 ms (0.24 ms).
  // 1447 bytes claiming a single row of 2^32 - 1: 9.6 s and 5.0 GiB (zeros of the first
  // generation: 2.2 s and 2.5 GiB), the plane written whole, its packed form and a bit per pixel
  // for the known pixels (0.37 MB per payload byte beyond the 3.4 MB above). 2^22 shapes of one
  // pixel cost 0.15 ms and 99 KB per payload byte; placements that each move the last of 4096
  // shapes in the recency list to the front, or remember a new pair of 2^20 shapes, 0.05 and
  // 0.03 ms, 2 and 13 KB; zeros and noise decoded as the second generation at most 0.8 ms and
  // 0.88 MB. The third generation's follower lists add at most four entries a placement: 2^20
  // one-pixel shapes placed in turn, each of the first round a new context of every order, cost
  // 0.84 to 1.04 ms and 45 to 52 KiB per payload byte (docs/MIXING_FORMAT.md 13.6).
  static constexpr PlaneBound planeBound(uint32_t width) {
    const uint64_t columns = width == 0 || width > MaxRunPixels ? MaxRunPixels : width;
    const uint64_t runPixels = RunPixelsPerColumn * columns;
    return {.headerBytes = MaxHeaderBytesPerPayloadByte,
            .pixels = runPixels > MaxPixelsPerPayloadByte ? runPixels : MaxPixelsPerPayloadByte};
  }
  static constexpr uint64_t MaxHeaderBytesPerPayloadByte = 360;
  static constexpr uint64_t MaxPixelsPerPayloadByte = 46000;
  static constexpr uint64_t RunPixelsPerColumn = 2900;
  static constexpr uint64_t MaxRunPixels = 1024;  // the longest run the codec codes
};
static_assert(PlaneCodec<MixingCodec>);

// A PlaneCodec of the second generation, which drel wrote before the third (from bfc8c83 to
// d1b4f97, tests/data/mixing_second_generation). Its payloads keep to the same bound: the
// encoder codes a plane whose placements would pass it without them.
struct ShapeMixingCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);
  static constexpr PlaneBound planeBound(uint32_t width) { return MixingCodec::planeBound(width); }
};
static_assert(PlaneCodec<ShapeMixingCodec>);

// A PlaneCodec of the third generation, as -m writes it: the second's, with shapes named and
// placed from the ones before. The same bound, kept the same way.
struct PredictedShapeMixingCodec {
  static ByteBuffer encode(const PlaneShape& shape, std::span<const uint8_t> packed);
  // The same payload from a packed plane that reads as 0 after (see
  // MixingChain::encodeReleasing).
  static ByteBuffer encodeReleasing(const PlaneShape& shape, std::span<uint8_t> packed);
  static void decode(const PlaneShape& shape, std::span<const uint8_t> payload,
                     std::span<uint8_t> packed);
  static constexpr PlaneBound planeBound(uint32_t width) { return MixingCodec::planeBound(width); }
};
static_assert(PlaneCodec<PredictedShapeMixingCodec>);

}  // namespace drel
