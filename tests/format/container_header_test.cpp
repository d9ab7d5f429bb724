// Container header: byte layout on disk and the checks decompression makes of it.
#include "format/container_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_mixing/mixing_codec.h"
#include "codec_text/text_codec.h"
#include "common/image_format.h"
#include "support/codec_harness.h"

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

// The bound of the codec a header names, as the API picks it.
PlaneBound boundOf(const ContainerHeader& h) {
  if (codecGenerationOf(h.format) == MixingGeneration) return MixingCodec::planeBound(h.width);
  if (codecGenerationOf(h.format) == ShapesMixingGeneration) {
    return ShapeMixingCodec::planeBound(h.width);
  }
  if (codecGenerationOf(h.format) == PredictedShapesMixingGeneration) {
    return PredictedShapeMixingCodec::planeBound(h.width);
  }
  if ((h.flags & FlagTextCodec) != 0) return TextCodec::planeBound(h.width);
  return DefaultCodec::planeBound(h.width);
}

bool isSound(const ContainerHeader& h, uint64_t payloadLength) {
  return soundnessFault(h, payloadLength, boundOf(h)).empty();
}

ContainerReading readContainer(const ContainerHeader& h, std::span<const uint8_t> after) {
  return readContainer(h, after, boundOf(h));
}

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
      {8, 136, 0, false},   {8, 136, 3, false}, {8, 136, 0x10002, false},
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

// The format field: the image format in its low byte, the codec generation in byte 1 (0 for
// the first two codecs, 1 and 2 for the mixing codec, which has no text-codec variant), the
// rest 0.
TEST(ContainerHeader, FormatFieldHoldsTheImageFormatAndTheCodecGeneration) {
  const struct {
    uint32_t format;
    uint8_t flags;
    const char* fault;
  } cases[] = {
      {0x001, 0, ""},
      {0x002, FlagTextCodec, ""},
      {0x101, FlagChecked, ""},
      {0x102, FlagChecked | FlagInverted, ""},
      // Every writer of the mixing codec adds the checksum: without its flag the flags byte is
      // damaged.
      {0x102, 0, "damaged header: the mixing codec's file without the checksum flag"},
      {0x101, FlagInverted, "damaged header: the mixing codec's file without the checksum flag"},
      {0x102, FlagTextCodec | FlagChecked,
       "damaged header: the mixing codec's file with the text codec's flag"},
      {0x100, FlagChecked, "damaged header: image format 256 is neither 1 (BMP) nor 2 (PBM)"},
      {0x103, FlagChecked, "damaged header: image format 259 is neither 1 (BMP) nor 2 (PBM)"},
      // The mixing codec's second generation keeps the first's rules.
      {0x201, FlagChecked, ""},
      {0x202, FlagChecked | FlagInverted, ""},
      {0x202, 0, "damaged header: the mixing codec's file without the checksum flag"},
      {0x201, FlagTextCodec | FlagChecked,
       "damaged header: the mixing codec's file with the text codec's flag"},
      // And so does its third.
      {0x301, FlagChecked, ""},
      {0x302, FlagChecked | FlagInverted, ""},
      {0x302, FlagInverted, "damaged header: the mixing codec's file without the checksum flag"},
      {0x301, FlagTextCodec | FlagChecked,
       "damaged header: the mixing codec's file with the text codec's flag"},
      {0x402, FlagChecked, "damaged header: codec generation 4 is newer than this drel reads"},
      {0xFF02, 0, "damaged header: codec generation 255 is newer than this drel reads"},
      {0x10102, FlagChecked, "damaged header: image format 65794 is neither 1 (BMP) nor 2 (PBM)"},
      {0x01000001, 0, "damaged header: image format 16777217 is neither 1 (BMP) nor 2 (PBM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "format 0x" << std::hex << c.format << " flags " << int{c.flags});
    ContainerHeader h = pbmExample();
    h.format = c.format;
    h.flags = c.flags;
    EXPECT_EQ(soundnessFault(h, 100, boundOf(h)), c.fault);
  }
  static_assert(imageFormatOf(0x102) == FormatPbm && codecGenerationOf(0x102) == 1);
  static_assert(containerFormat(FormatBmp, MixingGeneration) == 0x101);
  static_assert(containerFormat(FormatPbm, ShapesMixingGeneration) == 0x202);
  static_assert(containerFormat(FormatPbm, NewestMixingGeneration) == 0x302);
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
    uint32_t format = FormatPbm;
  };
  // At the example's width of 16, runs stand for 16 pixels at most.
  const uint32_t mixingLimit = 2900 * 16 * 100;
  ASSERT_EQ(maxPlaneBytes(MixingCodec::planeBound(16), 0, 100), mixingLimit);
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
      // The mixing codec has its own bound, by the codec generation, with or without -i.
      {FlagChecked, mixingLimit, 100, true, 0x102},
      {FlagChecked, mixingLimit + 1, 100, false, 0x102},
      {FlagChecked | FlagInverted, mixingLimit + 1, 100, false, 0x101},
      {FlagChecked, 0xFFFFFFFF, 1, false, 0x101},
      {FlagChecked, 1, 0, false, 0x101},
      {FlagChecked, mixingLimit, 100, false, FormatPbm},  // not what the default codec codes
  };
  for (const BombCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int{c.flags} << " planeSize " << c.planeSize
                                    << " payload " << c.payloadLength << " format " << c.format);
    ContainerHeader h = pbmExample();
    h.headerSize = 0;
    h.format = c.format;
    h.flags = c.flags;
    h.planeSize = c.planeSize;
    EXPECT_EQ(isSound(h, c.payloadLength), c.sound);
  }
}

// The bound must never refuse what the encoders write: their cheapest planes are blank or full
// ones, of any size, header bytes included.
TEST(ContainerHeader, AcceptsTheCheapestPlanesTheEncodersWrite) {
  enum class Coded { Default, Text, Mixing, Shapes };
  for (const uint32_t planeSize : {1u, 2u, 100u, 5000u, 1u << 16, 1u << 21}) {
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}}) {
      for (const Coded codec : {Coded::Default, Coded::Text, Coded::Mixing, Coded::Shapes}) {
        SCOPED_TRACE(testing::Message() << "planeSize " << planeSize << " value " << int{value}
                                        << " codec " << static_cast<int>(codec));
        const std::vector<uint8_t> plane(planeSize, value);
        const PlaneShape shape{value == 0 ? std::min(planeSize, 64u) : 0,  // zero header bytes too
                               1728, planeSize};
        const ByteBuffer payload =
            codec == Coded::Text     ? test::encodePlane<TextCodec>(plane, shape)
            : codec == Coded::Mixing ? test::encodePlane<MixingCodec>(plane, shape)
            : codec == Coded::Shapes ? test::encodePlane<ShapeMixingCodec>(plane, shape)
                                     : test::encodePlane<DefaultCodec>(plane, shape);
        ContainerHeader h = pbmExample();
        h.headerSize = shape.headerSize;
        h.width = shape.width;
        h.planeSize = planeSize;
        h.flags = codec == Coded::Text ? FlagTextCodec : FlagChecked;
        h.format = containerFormat(FormatPbm, codec == Coded::Mixing   ? MixingGeneration
                                              : codec == Coded::Shapes ? ShapesMixingGeneration
                                                                       : 0);
        EXPECT_TRUE(isSound(h, payload.size()));
      }
    }
  }
}

// Where decompression finds the payload, by the check flag and the bytes after the header: with
// the flag exactly payloadSize bytes and the trailer (four zeros, then the CRC), without it at
// least payloadSize bytes, the rest left out.
TEST(ContainerHeader, ReadsThePayloadAndTheTrailerByTheCheckFlag) {
  constexpr uint32_t Payload = 10;
  const auto bytesAfter = [](size_t payload, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> b;
    b.reserve(payload + tail.size());
    for (size_t k = 0; k < payload + tail.size(); ++k) {
      b.push_back(k < payload ? uint8_t{0xA5} : tail[k - payload]);
    }
    return b;
  };
  const std::vector<uint8_t> trailer = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  const struct {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> after;
    std::string fault;
    uint64_t ignored;
    std::optional<uint32_t> checksum;
  } cases[] = {
      {"checked", FlagChecked, bytesAfter(Payload, trailer), "", 0, 0x12345678},
      {"checked, text codec, inverted", FlagChecked | FlagTextCodec | FlagInverted,
       bytesAfter(Payload, trailer), "", 0, 0x12345678},
      {"checked, trailer cut", FlagChecked, bytesAfter(Payload, {0, 0, 0, 0, 0x78}),
       "truncated: 5 of 8 checksum trailer bytes", 0, std::nullopt},
      {"checked, no trailer", FlagChecked, bytesAfter(Payload, {}),
       "truncated: 0 of 8 checksum trailer bytes", 0, std::nullopt},
      {"checked, payload cut", FlagChecked, bytesAfter(Payload - 1, {}),
       "truncated: 9 of 10 payload bytes", 0, std::nullopt},
      {"checked, a byte after", FlagChecked, bytesAfter(Payload, {0, 0, 0, 0, 1, 2, 3, 4, 5}),
       "damaged: 1 byte after the checksum", 0, std::nullopt},
      {"checked, bytes after", FlagChecked, bytesAfter(Payload, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6}),
       "damaged: 2 bytes after the checksum", 0, std::nullopt},
      {"checked, no zeros", FlagChecked, bytesAfter(Payload, {0, 0, 1, 0, 1, 2, 3, 4}),
       "damaged: the checksum trailer does not start with four zero bytes", 0, std::nullopt},
      {"unchecked", 0, bytesAfter(Payload, {}), "", 0, std::nullopt},
      // Exactly a trailer after the payload: a checked file whose flag was lost is checked.
      {"unchecked, a trailer after", FlagInverted, bytesAfter(Payload, trailer), "", 0, 0x12345678},
      {"unchecked, a trailer after, text codec", FlagTextCodec, bytesAfter(Payload, trailer), "", 0,
       0x12345678},
      {"unchecked, 8 bytes after, not zeros first", FlagInverted,
       bytesAfter(Payload, {0, 0, 0, 1, 0x78, 0x56, 0x34, 0x12}), "", 8, std::nullopt},
      {"unchecked, 7 bytes after", 0, bytesAfter(Payload, {0, 0, 0, 0, 0x78, 0x56, 0x34}), "", 7,
       std::nullopt},
      {"unchecked, 9 bytes after", 0, bytesAfter(Payload, {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0}),
       "", 9, std::nullopt},
      {"unchecked, payload cut", 0, bytesAfter(0, {}), "truncated: 0 of 10 payload bytes", 0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerHeader h = pbmExample();
    h.payloadSize = Payload;
    h.planeSize = 100;  // within what ten payload bytes can code
    h.flags = c.flags;
    const ContainerReading r = readContainer(h, c.after);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.checksum, c.checksum);
    if (!c.fault.empty()) continue;
    EXPECT_EQ(r.payload.data(), c.after.data());
    EXPECT_EQ(r.payload.size(), Payload);
    EXPECT_EQ(r.ignoredBytes, c.ignored);
  }
}

// The header's own faults come first, and the bomb limit counts payloadSize, not the trailer.
TEST(ContainerHeader, ReadingJudgesTheHeaderByItsPayloadSize) {
  ContainerHeader h = pbmExample();
  h.flags = FlagChecked;
  h.payloadSize = 1;
  // The most one default-codec payload byte can stand for with 8 header bytes: 8 + 3200 x (1 -
  // 8 / 2700) pixels.
  h.planeSize = 3198;
  const std::vector<uint8_t> after = {0xA5, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(readContainer(h, after).fault, "");
  h.planeSize = 3199;
  EXPECT_EQ(readContainer(h, after).fault,
            "damaged header: a plane of 3199 bytes cannot come from 1 payload bytes");
  h.format = 3;
  EXPECT_EQ(readContainer(h, after).fault,
            "damaged header: image format 3 is neither 1 (BMP) nor 2 (PBM)");
}

}  // namespace
}  // namespace drel
