// Container header: the 32-byte record in front of every payload, and what decompression
// trusts of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/plane_bound.h"

namespace drel {

inline constexpr uint32_t ContainerHeaderSize = 32;
inline constexpr std::array<uint8_t, 4> ContainerMagic = {'D', 'R', 'E', 'L'};

// Bits of `flags`. Set from the switches when compressing, read back from the file when
// decompressing; the other five bits are written 0 and ignored on reading.
inline constexpr uint8_t FlagInverted = 1;   // -i: data bytes inverted before coding
inline constexpr uint8_t FlagTextCodec = 2;  // -t: TextCodec instead of DefaultCodec
// The payload is followed by a trailer: four 0x00 bytes, then the CRC-32C (little-endian) of the
// whole image file that decompression restores. Every file compression writes has it. A decoder
// that knows no trailer takes it for payload; the zeros are what it reads past a payload's end
// anyway, and a decoder stops reading within them, so it still restores the same image.
inline constexpr uint8_t FlagChecked = 4;
inline constexpr uint32_t TrailerSize = 8;

// `format` holds the image format (ImageFormat) in its low byte and, in byte 1, the generation
// of the codec family: 0 for DefaultCodec and TextCodec (told apart by FlagTextCodec), 1 to 3
// for the mixing codec (its first generation, which release 2.0 wrote; its second, with shapes
// by reference, which drel wrote before the third; its third, which names and places the shapes
// from the ones before, and which -m writes now). Its upper two bytes are 0. A decoder that knows only
// generation 0 compares the whole field with 1 and 2, so it refuses a newer file instead of
// decoding it as noise; one that knows generations up to 1 (2) refuses 2 (3) as newer.
inline constexpr uint32_t MixingGeneration = 1;
inline constexpr uint32_t ShapesMixingGeneration = 2;
inline constexpr uint32_t PredictedShapesMixingGeneration = 3;
inline constexpr uint32_t NewestMixingGeneration = PredictedShapesMixingGeneration;
constexpr bool isMixingGeneration(uint32_t generation) {
  return generation >= MixingGeneration && generation <= NewestMixingGeneration;
}
constexpr uint32_t imageFormatOf(uint32_t format) { return format & 0xFF; }
constexpr uint32_t codecGenerationOf(uint32_t format) { return (format >> 8) & 0xFF; }
constexpr uint32_t containerFormat(uint32_t imageFormat, uint32_t generation) {
  return imageFormat | generation << 8;
}

// On disk: magic, then six unsigned 32-bit little-endian fields, then `flags` and three zero
// bytes. `height` is informative only. `payloadSize` tells where the payload ends: the trailer
// follows it, and in a file without one, bytes after it are not decoded.
struct ContainerHeader {
  std::array<uint8_t, 4> magic{};
  uint32_t payloadSize = 0;
  uint32_t planeSize = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // ImageFormat and codec generation, see containerFormat
  uint8_t flags = 0;
};

using ContainerBytes = std::array<uint8_t, ContainerHeaderSize>;

// Same bytes on any host; bytes 29-31 are always 0.
ContainerBytes storeContainerHeader(const ContainerHeader& header);
// Reads every field; bytes 29-31 are not looked at.
ContainerHeader loadContainerHeader(const uint8_t* bytes);

bool hasContainerMagic(const ContainerHeader& header);

// What is wrong with a header whose magic matched ("damaged header: ..."), or empty when
// decompression may act on it, given the number of payload bytes behind it and the bound of the
// codec that the header names. The header is outside input: every bound that the decoder and
// the conversion back rely on is checked here, before anything is allocated from its numbers,
// and so is the plane size against what a payload of that length can code at all.
std::string soundnessFault(const ContainerHeader& header, uint64_t payloadLength,
                           const PlaneBound& bound);

// Decompression's reading of a whole file whose magic matched: where its payload lies and what
// follows it, or why it cannot be decoded.
struct ContainerReading {
  std::string fault;                 // empty: the payload may be decoded
  std::span<const uint8_t> payload;  // the decoder's input: `payloadSize` bytes
  uint64_t ignoredBytes = 0;         // bytes after the payload of a file without a trailer
  std::optional<uint32_t> checksum;  // the trailer's CRC-32C of the restored image file, when
                                     // there is one
};

// `afterHeader` is every byte of the file after its 32-byte header; `bound` is that of the codec
// the header names. The header's own soundness is judged with `payloadSize` as the payload's
// length (the trailer codes nothing). A file without FlagChecked whose payload is followed by
// exactly a trailer's length, four zero bytes first, is read as if the flag were set: a damaged
// flags byte must not turn the check off.
ContainerReading readContainer(const ContainerHeader& header, std::span<const uint8_t> afterHeader,
                               const PlaneBound& bound);

}  // namespace drel
