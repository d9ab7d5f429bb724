// Container header: byte layout on disk and the checks decompression makes of it.
#include "format/container_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"

namespace drel {
namespace {

// A 16 x 8 PBM with the 8-byte header "P4\n16 8\n", compressed without switches, and a
// payload of 0x1234 bytes.
ContainerHeader pbmExample() {
  ContainerHeader h;
  h.magic = ContainerMagic;
  h.payloadSize = 0x1234;
  h.planeSize = 136;
  h.headerSize = 8;
  h.width = 16;
  h.height = 8;
  h.format = 2;
  h.flags = 0;
  return h;
}

constexpr ContainerBytes PbmExampleBytes = {
    0x44, 0x52, 0x45, 0x4C,  // "DREL"
    0x34, 0x12, 0x00, 0x00,  // payloadSize
    0x88, 0x00, 0x00, 0x00,  // planeSize 136
    0x08, 0x00, 0x00, 0x00,  // headerSize
    0x10, 0x00, 0x00, 0x00,  // width
    0x08, 0x00, 0x00, 0x00,  // height
    0x02, 0x00, 0x00, 0x00,  // format PBM
    0x00, 0x00, 0x00, 0x00,  // flags, reserved
};

void expectSameFields(const ContainerHeader& a, const ContainerHeader& b) {
  EXPECT_EQ(a.magic, b.magic);
  EXPECT_EQ(a.payloadSize, b.payloadSize);
  EXPECT_EQ(a.planeSize, b.planeSize);
  EXPECT_EQ(a.headerSize, b.headerSize);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.flags, b.flags);
}

TEST(ContainerHeader, PbmExampleBothWays) {
  for (const uint8_t flags : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE(int{flags});
    ContainerHeader header = pbmExample();
    header.flags = flags;
    ContainerBytes golden = PbmExampleBytes;
    golden[28] = flags;
    EXPECT_EQ(storeContainerHeader(header), golden);
    expectSameFields(loadContainerHeader(golden.data()), header);
  }
}

TEST(ContainerHeader, EveryFieldLittleEndianAtItsOffset) {
  // Distinct bytes everywhere catch a swapped field or a host-order store.
  ContainerHeader h;
  h.magic = ContainerMagic;
  h.payloadSize = 0x07060504;
  h.planeSize = 0x0B0A0908;
  h.headerSize = 0x0F0E0D0C;
  h.width = 0x13121110;
  h.height = 0x17161514;
  h.format = 0x1B1A1918;
  h.flags = 0x1C;
  const ContainerBytes bytes = storeContainerHeader(h);
  for (uint32_t k = 4; k < 29; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(bytes[k], k);
  }
  EXPECT_EQ(bytes[29], 0);
  EXPECT_EQ(bytes[30], 0);
  EXPECT_EQ(bytes[31], 0);
  expectSameFields(loadContainerHeader(bytes.data()), h);
}

TEST(ContainerHeader, LoadIgnoresReservedBytesAndKeepsAllFlagBits) {
  ContainerBytes bytes = PbmExampleBytes;
  bytes[28] = 0xFE;
  bytes[29] = bytes[30] = bytes[31] = 0xFF;
  const ContainerHeader h = loadContainerHeader(bytes.data());
  EXPECT_EQ(h.flags, 0xFE);
  EXPECT_EQ(h.flags & FlagInverted, 0);
  EXPECT_NE(h.flags & FlagTextCodec, 0);
  ContainerHeader expected = pbmExample();
  expected.flags = 0xFE;
  expectSameFields(h, expected);
}

TEST(ContainerHeader, MagicIsExactlyDrel) {
  struct MagicCase {
    std::array<uint8_t, 4> magic;
    bool accepted;
  };
  const MagicCase cases[] = {
      {{'D', 'R', 'E', 'L'}, true},  {{'d', 'r', 'e', 'l'}, false}, {{'D', 'R', 'E', 'l'}, false},
      {{'L', 'E', 'R', 'D'}, false}, {{'D', 'R', 'E', 0}, false},   {{0, 0, 0, 0}, false},
  };
  for (const MagicCase& c : cases) {
    SCOPED_TRACE(std::string(c.magic.begin(), c.magic.end()));
    ContainerHeader h = pbmExample();
    h.magic = c.magic;
    EXPECT_EQ(hasContainerMagic(h), c.accepted);
  }
}

TEST(ContainerHeader, SoundOnlyWithKnownFormatAndHeaderWithinPlane) {
  struct SoundCase {
    uint32_t headerSize;
    uint32_t planeSize;
    uint32_t format;
    bool sound;
  };
  const SoundCase cases[] = {
      {8, 136, 2, true},    {62, 122, 1, true}, {136, 136, 2, true},
      {0, 0, 2, true},  // no header bytes and no pixels
      {137, 136, 2, false}, {1, 0, 1, false},   {0xFFFFFFFF, 0, 1, false},
      {8, 136, 0, false},   {8, 136, 3, false}, {8, 136, 0x102, false},
  };
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "headerSize " << c.headerSize << " planeSize " << c.planeSize
                                    << " format " << c.format);
    ContainerHeader h = pbmExample();
    h.headerSize = c.headerSize;
    h.planeSize = c.planeSize;
    h.format = c.format;
    EXPECT_EQ(isSound(h, 100), c.sound);
  }
}

TEST(ContainerHeader, SoundnessIgnoresTheInformativeFields) {
  ContainerHeader h = pbmExample();
  h.payloadSize = 0xFFFFFFFF;  // disagrees with the payload length
  h.height = 0;
  h.flags = 0xFF;
  EXPECT_TRUE(isSound(h, 100));
}

// A payload of L bytes can code only so many plane bytes; a header claiming more is refused
// before the plane is allocated.
TEST(ContainerHeader, RefusesAPlaneItsPayloadCannotCode) {
  struct BombCase {
    uint8_t flags;
    uint32_t planeSize;
    uint64_t payloadLength;
    bool sound;
  };
  const BombCase cases[] = {
      {0, 0, 0, true},            // nothing to code, nothing needed
      {0, 1, 0, false},           // a pixel needs at least one payload byte
      {0, 0xFFFFFFFF, 1, false},  // the 32-byte bomb
      {FlagTextCodec, 0xFFFFFFFF, 5, false},
      {0, 3200 * 1000, 1000, true},  // default codec: up to 3200 plane bytes a byte
      {0, 3200 * 1000 + 1, 1000, false},
      {FlagInverted, 3200 * 1000 + 1, 1000, false},  // -i does not change the codec
      {FlagTextCodec, 44000 * 1000, 1000, true},     // text codec: up to 44000
      {FlagTextCodec, 44000 * 1000 + 1, 1000, false},
      {FlagTextCodec + FlagInverted, 44000 * 1000, 1000, true},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, true},  // length products stay in 64 bits
  };
  for (const BombCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << " planeSize " << c.planeSize
                                    << " payload " << c.payloadLength);
    ContainerHeader h = pbmExample();
    h.headerSize = 0;
    h.flags = c.flags;
    h.planeSize = c.planeSize;
    EXPECT_EQ(isSound(h, c.payloadLength), c.sound);
  }
}

// The bound must never refuse what the encoders write: their cheapest planes are blank or full
// ones, of any size, header bytes included.
TEST(ContainerHeader, AcceptsTheCheapestPlanesTheEncodersWrite) {
  for (const uint32_t planeSize : {1u, 2u, 100u, 5000u, 1u << 16, 1u << 21}) {
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}}) {
      for (const bool text : {false, true}) {
        SCOPED_TRACE(testing::Message() << "planeSize " << planeSize << " value " << int{value}
                                        << (text ? " text" : " default"));
        const std::vector<uint8_t> plane(planeSize, value);
        const PlaneShape shape{value == 0 ? std::min(planeSize, 64u) : 0,  // zero header bytes too
                               1728, planeSize};
        const auto payloadSize =
            static_cast<uint32_t>((text ? TextCodec::encode(shape, plane.data())
                                        : DefaultCodec::encode(shape, plane.data()))
                                      .size());
        ContainerHeader h = pbmExample();
        h.headerSize = shape.headerSize;
        h.planeSize = planeSize;
        h.flags = text ? FlagTextCodec : uint8_t{0};
        EXPECT_TRUE(isSound(h, payloadSize));
      }
    }
  }
}

}  // namespace
}  // namespace drel
