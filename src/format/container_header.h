// Container header: the 32-byte record in front of every payload, and what decompression
// trusts of it.
#pragma once

#include <array>
#include <cstdint>

namespace drel {

inline constexpr uint32_t ContainerHeaderSize = 32;
inline constexpr std::array<uint8_t, 4> ContainerMagic = {'D', 'R', 'E', 'L'};

// Bits of `flags`. Set from the switches when compressing, read back from the file when
// decompressing; the other six bits are written 0 and ignored on reading.
inline constexpr uint8_t FlagInverted = 1;   // -i: data bytes inverted before coding
inline constexpr uint8_t FlagTextCodec = 2;  // -t: TextCodec instead of DefaultCodec

// On disk: magic, then six unsigned 32-bit little-endian fields, then `flags` and three zero
// bytes. `payloadSize` and `height` are informative only: decompression takes the payload to be
// every byte after the header.
struct ContainerHeader {
  std::array<uint8_t, 4> magic{};
  uint32_t payloadSize = 0;
  uint32_t planeSize = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // ImageFormat
  uint8_t flags = 0;
};

using ContainerBytes = std::array<uint8_t, ContainerHeaderSize>;

// Same bytes on any host; bytes 29-31 are always 0.
ContainerBytes storeContainerHeader(const ContainerHeader& header);
// Reads every field; bytes 29-31 are not looked at.
ContainerHeader loadContainerHeader(const uint8_t* bytes);

bool hasContainerMagic(const ContainerHeader& header);

// Whether decompression may act on a header whose magic matched, given the number of payload
// bytes behind it. The header is outside input: every bound that the decoder and the
// conversion back rely on is checked here, before anything is allocated from its numbers, and
// so is the plane size against what a payload of that length can code at all.
bool isSound(const ContainerHeader& header, uint64_t payloadLength);

}  // namespace drel
