// Public API, used the way a program would: whole files in, whole files out, Status for every
// refusal, the summary and the coding hook.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "image/reference_conversion.h"
#include "support/example_pbm.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"

namespace drel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// A 32-byte header with every field given, then `payload` bytes of 0x5A.
Bytes containerFile(const char* magic, uint32_t planeSize, uint32_t headerSize, uint32_t width,
                    uint32_t format, uint8_t flags, size_t payload) {
  Bytes h(32, 0);
  std::copy(magic, magic + 4, h.begin());
  const uint32_t fields[] = {
      static_cast<uint32_t>(payload), planeSize, headerSize, width, 8, format};
  for (size_t k = 0; k < std::size(fields); ++k) {
    for (size_t b = 0; b < 4; ++b) h[4 + 4 * k + b] = static_cast<uint8_t>(fields[k] >> (8 * b));
  }
  h[28] = flags;
  h.resize(32 + payload, 0x5A);
  return h;
}

// The flags bit of a file with the checksum trailer.
constexpr uint8_t Checked = 4;

constexpr Codec AllCodecs[] = {Codec::Default, Codec::Text, Codec::Mixing};

const char* codecName(Codec codec) {
  return codec == Codec::Text     ? "text codec"
         : codec == Codec::Mixing ? "mixing codec"
                                  : "default codec";
}

// What the codec puts in the header: the text codec its flag, the mixing codec its generation
// in byte 1 of the format field.
uint8_t codecFlag(Codec codec) { return codec == Codec::Text ? 2 : 0; }
uint32_t formatField(Format format, Codec codec) {
  return static_cast<uint32_t>(format) | (codec == Codec::Mixing ? 0x300u : 0u);
}

void storeLe32(Bytes& b, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// CRC-32C one bit at a time, straight from the reflected polynomial.
uint32_t bitwiseCrc32c(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

// The file as a writer without the checksum makes it: no trailer, no flag.
Bytes unchecked(Bytes file) {
  file.erase(file.end() - 8, file.end());
  file[28] = static_cast<uint8_t>(file[28] & ~Checked);
  return file;
}

Bytes readFixture(const std::string& name, const std::string& release = "first_release") {
  std::ifstream in(std::string(DREL_TEST_DATA) + "/" + release + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RoundTripCase {
  std::string name;
  Bytes image;
  Format format;
  uint32_t width;
  uint32_t height;
  uint32_t headerSize;
  uint32_t planeSize;  // a BMP's row padding is coded too, 8 plane bytes per padding byte
};

std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  cases.push_back({"pbm 16x8 noise", test::examplePbm(), Format::Pbm, 16, 8, 8, 8 + 128});
  cases.push_back({"pbm 64x40 text", makePbm(makeBitmap(64, 40, Pattern::TextLike, 3)), Format::Pbm,
                   64, 40, 9, 9 + 2560});
  cases.push_back(
      {"bmp 8x0", makeBmp(makeBitmap(8, 0, Pattern::Blank)), Format::Bmp, 8, 0, 62, 62});
  cases.push_back({"bmp 24x9 checkerboard", makeBmp(makeBitmap(24, 9, Pattern::Checkerboard)),
                   Format::Bmp, 24, 9, 62, 62 + 24 * 9 + 8 * 9});
  cases.push_back({"bmp 32x17 noise", makeBmp(makeBitmap(32, 17, Pattern::Noise, 5)), Format::Bmp,
                   32, 17, 62, 62 + 32 * 17});
  return cases;
}

TEST(Api, RoundTripsEveryImageWithEverySwitch) {
  for (const RoundTripCase& c : roundTripCases()) {
    for (int flags = 0; flags < 6; ++flags) {
      CompressOptions options;
      options.inverted = (flags & 1) != 0;
      options.codec = AllCodecs[flags / 2];
      SCOPED_TRACE(c.name + ", -i " + std::to_string(options.inverted) + ", " +
                   codecName(options.codec));
      const Result packed = compress(c.image, options);
      ASSERT_EQ(packed.status, Status::Ok);
      ASSERT_GE(packed.data.size(), 32u);
      EXPECT_EQ(std::string(packed.data.begin(), packed.data.begin() + 4), "DREL");
      EXPECT_EQ(le32(packed.data, 4), packed.data.size() - 40);
      EXPECT_EQ(le32(packed.data, 24), formatField(c.format, options.codec));
      EXPECT_EQ(packed.data[28], (flags & 1) | codecFlag(options.codec) | Checked);

      const Summary& s = packed.summary;
      EXPECT_EQ(s.format, c.format);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.headerSize, c.headerSize);
      EXPECT_EQ(s.planeSize, c.planeSize);
      EXPECT_EQ(s.payloadSize, packed.data.size() - 40);
      EXPECT_EQ(s.inverted, options.inverted);
      EXPECT_EQ(s.codec, options.codec);
      EXPECT_TRUE(s.checked);
      EXPECT_EQ(packed.reason, "");
      EXPECT_GE(packed.codecSeconds, 0.0);

      const Inspection seen = inspect(packed.data);
      EXPECT_EQ(seen.status, Status::Ok);
      EXPECT_EQ(seen.summary.planeSize, s.planeSize);
      EXPECT_EQ(seen.summary.payloadSize, s.payloadSize);
      EXPECT_EQ(seen.summary.codec, s.codec);
      EXPECT_EQ(seen.summary.format, c.format);

      const Result restored = decompress(packed.data);
      ASSERT_EQ(restored.status, Status::Ok);
      EXPECT_EQ(restored.data, c.image);
      EXPECT_EQ(restored.summary.format, c.format);
      EXPECT_EQ(restored.summary.inverted, options.inverted);
      EXPECT_EQ(restored.summary.codec, options.codec);
      EXPECT_TRUE(restored.summary.checked);
      EXPECT_EQ(restored.reason, "");
    }
  }
}

// The 16x8 PBM of the file format's description, header byte for byte; the flags byte has the
// text codec's bit and the checksum's.
TEST(Api, WritesTheDocumentedHeaderOfThe16x8Pbm) {
  const Result packed = compress(test::examplePbm(), {false, Codec::Text});
  ASSERT_EQ(packed.status, Status::Ok);
  ASSERT_GE(packed.data.size(), 40u);
  const auto expected = test::examplePbmHeader(packed.summary.payloadSize, 2 | Checked);
  EXPECT_EQ(Bytes(packed.data.begin(), packed.data.begin() + 32),
            Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(packed.summary.payloadSize, packed.data.size() - 40);
}

TEST(Api, MovedAndCopiedInputsGiveTheSameFile) {
  const Bytes image = makeBmp(makeBitmap(21, 13, Pattern::TextLike, 9));
  const Result copied = compress(std::span<const uint8_t>(image), {true, Codec::Default});
  Bytes scratch = image;
  const Result moved = compress(std::move(scratch), {true, Codec::Default});
  ASSERT_EQ(copied.status, Status::Ok);
  EXPECT_EQ(moved.data, copied.data);
}

// Planes from 1 MiB on live in memory mapped apart and never zero-filled: every byte must still
// come from the image, on both sides of that size and across several 2 MiB blocks.
TEST(Api, LargePlanesRoundTripExactly) {
  struct Size {
    uint32_t width, height;
  };
  for (const Size size : {Size{1024, 1023}, Size{1024, 1024}, Size{1728, 2376}, Size{2000, 3001}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    for (const Codec codec : AllCodecs) {
      SCOPED_TRACE(codecName(codec));
      const Bytes image = makePbm(makeBitmap(size.width, size.height, Pattern::TextLike, 11));
      const Result packed = compress(image, {false, codec});
      ASSERT_EQ(packed.status, Status::Ok);
      const size_t headerSize = image.size() - size.width / 8 * size.height;
      EXPECT_EQ(packed.summary.planeSize, headerSize + size.width * size.height);
      const Result restored = decompress(packed.data);
      ASSERT_EQ(restored.status, Status::Ok);
      EXPECT_EQ(restored.data, image);
    }
  }
}

TEST(Api, RefusalsCarryTheProgramsFailureClassesAndSayWhy) {
  const Bytes sound = compress(test::examplePbm()).data;
  Bytes lowercase = sound;
  lowercase[0] = 'd';
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0,    0,   0,   16,  0,    0,    0,    8,    1, 0, 0, 0,  0,   0,   0,   0};
  struct Case {
    std::string name;
    Bytes file;
    Status status;
    std::string reason;
  };
  const Case cases[] = {
      {"empty", {}, Status::WrongInput, "an empty file, not a drel file"},
      {"31 bytes of the file", Bytes(sound.begin(), sound.begin() + 31), Status::WrongInput,
       "truncated: 31 of 32 header bytes"},
      {"31 zeros", Bytes(31, 0), Status::WrongInput, "not a drel file"},
      {"32 zeros", Bytes(32, 0), Status::NotDrel, "not a drel file"},
      {"lowercase magic", lowercase, Status::NotDrel, "not a drel file"},
      {"a PNG", png, Status::NotDrel, "a PNG file, not a drel file"},
      {"an image", makePbm(makeBitmap(32, 16, Pattern::Noise, 7)), Status::NotDrel,
       "a P4 PBM file, not a drel file"},
      {"header past plane", containerFile("DREL", 7, 8, 16, 2, 0, 24), Status::WrongInput,
       "damaged header: an image header of 8 bytes in a plane of 7"},
      {"format 0", containerFile("DREL", 136, 8, 16, 0, 0, 24), Status::WrongInput,
       "damaged header: image format 0 is neither 1 (BMP) nor 2 (PBM)"},
      {"format 3", containerFile("DREL", 136, 8, 16, 3, 0, 24), Status::WrongInput,
       "damaged header: image format 3 is neither 1 (BMP) nor 2 (PBM)"},
      {"default codec bomb", containerFile("DREL", 0xFFFFFFFF, 0, 1728, 2, 0, 1),
       Status::WrongInput,
       "damaged header: a plane of 4294967295 bytes cannot come from 1 payload bytes"},
      {"text codec bomb", containerFile("DREL", 0xFFFFFFFF, 0, 1728, 2, 2, 5), Status::WrongInput,
       "damaged header: a plane of 4294967295 bytes cannot come from 5 payload bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    const Result r = decompress(c.file, [&](const Summary&) { ++starts; });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(starts, 0) << "refused before coding";
    EXPECT_EQ(inspect(c.file).status, c.status);
  }

  const std::string text = "just some text, long enough to pass 32 bytes\n";
  Bytes bmp8 = makeBmp(makeBitmap(16, 8, Pattern::Noise));
  bmp8[28] = 8;
  const struct {
    Bytes file;
    std::string reason;
  } unsupported[] = {
      {{}, "an empty file, not a BMP or P4 PBM"},
      {Bytes(text.begin(), text.end()), "not a BMP or P4 PBM file"},
      {sound, "a drel file, not a BMP or P4 PBM"},
      {png, "a PNG file, not a BMP or P4 PBM"},
      {bmp8, "an 8-bit BMP; drel reads 1-bit images"},
      {Bytes{'P', '4', 'x', '1', '6', ' ', '8', '\n', 0, 0}, "not a BMP or P4 PBM file"},
      {Bytes{'P', '4', '\n', '1', '6', ' ', '8'}, "a P4 PBM header cut short after its height"},
  };
  for (const auto& u : unsupported) {
    SCOPED_TRACE(u.reason);
    int starts = 0;
    const Result r = compress(u.file, {}, [&](const Summary&) { ++starts; });
    EXPECT_EQ(r.status, Status::UnsupportedImage);
    EXPECT_EQ(r.reason, u.reason);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(starts, 0);
  }
}

TEST(Api, InspectionShowsTheFieldsOfAContradictoryHeader) {
  const Inspection seen = inspect(containerFile("DREL", 136, 8, 16, 3, 1, 24));
  EXPECT_EQ(seen.status, Status::WrongInput);
  EXPECT_EQ(static_cast<uint32_t>(seen.summary.format), 3u);
  EXPECT_EQ(seen.summary.planeSize, 136u);
  EXPECT_TRUE(seen.summary.inverted);
}

// Sizes past 32 bits are refused from the length alone: the bytes are never touched.
TEST(Api, InputsOverFourGigabytesAreTooLarge) {
  const size_t size = (size_t{1} << 32) + 1;
  void* reserved =
      mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  const std::span<const uint8_t> huge(static_cast<const uint8_t*>(reserved), size);
  EXPECT_EQ(compress(huge).status, Status::InputTooLarge);
  EXPECT_EQ(decompress(huge).status, Status::InputTooLarge);
  EXPECT_EQ(inspect(huge).status, Status::InputTooLarge);
  munmap(reserved, size);
}

TEST(Api, CodingHookSeesTheSummaryOnceBeforeCoding) {
  const Bytes image = makeBmp(makeBitmap(40, 6, Pattern::Noise, 2));
  std::vector<Summary> seen;
  const Result packed =
      compress(image, {false, Codec::Text}, [&](const Summary& s) { seen.push_back(s); });
  ASSERT_EQ(packed.status, Status::Ok);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].format, Format::Bmp);
  EXPECT_EQ(seen[0].width, 40u);
  EXPECT_EQ(seen[0].height, 6u);
  EXPECT_EQ(seen[0].planeSize, packed.summary.planeSize);
  EXPECT_EQ(seen[0].payloadSize, 0u) << "not known before coding";
  EXPECT_EQ(seen[0].codec, Codec::Text);

  seen.clear();
  const Result restored = decompress(packed.data, [&](const Summary& s) { seen.push_back(s); });
  ASSERT_EQ(restored.status, Status::Ok);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payloadSize, packed.summary.payloadSize);
}

// A PBM whose raster is cut short is kept as it is, and the remark says so.
TEST(Api, ACutPbmRasterIsKeptWithARemark) {
  const Bytes whole = makePbm(makeBitmap(21, 6, Pattern::TextLike, 3));  // 8 + 6 x 3 bytes
  const struct {
    size_t length;
    std::string remark;
  } cases[] = {
      {whole.size(), ""},
      {whole.size() - 1, "a P4 PBM whose raster is cut short (17 of 18 bytes); kept as it is"},
      {9, "a P4 PBM whose raster is cut short (1 of 18 bytes); kept as it is"},
      {8, "a P4 PBM whose raster is cut short (0 of 18 bytes); kept as it is"},
  };
  for (const Codec codec : AllCodecs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << codecName(codec) << ", " << c.length << " bytes");
      const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.length));
      const Result r = compress(cut, {false, codec});
      ASSERT_EQ(r.status, Status::Ok);
      EXPECT_EQ(r.reason, c.remark);
      const Result back = decompress(r.data);
      ASSERT_EQ(back.status, Status::Ok);
      EXPECT_EQ(back.data, test::zeroBitsPastWidth(cut));
    }
  }
  // The rows a height announces are counted in 64 bits.
  const std::string tall = "P4\n4294967295 4294967295\n";
  const Result r = compress(Bytes(tall.begin(), tall.end()));
  ASSERT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.reason,
            "a P4 PBM whose raster is cut short (0 of 2305843008676823040 bytes); kept as it is");
}

// A file without the checksum, as the first release wrote them: any payload decodes to an image
// of the recorded size; damage changes pixels only.
TEST(Api, DamagedUncheckedPayloadsDecodeToImagesOfTheRecordedSize) {
  const Bytes image = makePbm(makeBitmap(48, 30, Pattern::TextLike, 4));
  for (const Codec codec : AllCodecs) {
    SCOPED_TRACE(codecName(codec));
    Bytes file = unchecked(compress(image, {false, codec}).data);
    ASSERT_GT(file.size(), 40u);
    for (size_t k = 32; k < file.size(); k += 3) file[k] = static_cast<uint8_t>(file[k] ^ 0xA5);
    // And cut short by four bytes, payloadSize with it.
    file.erase(file.end() - 4, file.end());
    storeLe32(file, 4, static_cast<uint32_t>(file.size() - 32));
    const Result r = decompress(file);
    if (codec == Codec::Mixing) {
      // Every writer of the mixing codec adds the checksum: one without it is damaged.
      EXPECT_EQ(r.status, Status::WrongInput);
      EXPECT_EQ(r.reason, "damaged header: the mixing codec's file without the checksum flag");
      continue;
    }
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.data.size(), image.size());
    EXPECT_FALSE(r.summary.checked);
  }
}

// One damaged bit of the flags byte must not turn the check off: a file without the check flag
// whose payload is followed by exactly a trailer is checked all the same.
TEST(Api, AFileWithATrailerIsCheckedWhateverItsCheckFlag) {
  const Bytes image = makePbm(makeBitmap(29, 11, Pattern::TextLike, 8));
  for (const Codec codec : {Codec::Default, Codec::Text}) {
    SCOPED_TRACE(codecName(codec));
    const Bytes checked = compress(image, {false, codec}).data;
    const uint8_t own = checked[28];
    const struct {
      const char* name;
      uint8_t flags;
      bool sameImage;
    } cases[] = {
        {"check flag cleared", static_cast<uint8_t>(own & ~Checked), true},
        {"check flag cleared, inverted", static_cast<uint8_t>((own & ~Checked) ^ 1), false},
        {"check flag cleared, the other codec", static_cast<uint8_t>((own & ~Checked) ^ 2), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes file = checked;
      file[28] = c.flags;
      const Result r = decompress(file);
      EXPECT_EQ(inspect(file).summary.checked, true);
      if (c.sameImage) {
        ASSERT_EQ(r.status, Status::Ok) << r.reason;
        EXPECT_EQ(r.data, test::zeroBitsPastWidth(image));
        EXPECT_TRUE(r.summary.checked);
        EXPECT_EQ(r.reason, "") << "a trailer is no bytes after the payload";
      } else {
        EXPECT_EQ(r.status, Status::WrongInput);
        EXPECT_EQ(r.reason, "damaged: checksum mismatch");
      }
    }
    // Eight bytes that are no trailer (not four zeros first) are left out as before.
    Bytes stray = unchecked(checked);
    stray.insert(stray.end(), {0, 0, 0, 1, 9, 9, 9, 9});
    const Result r = decompress(stray);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_FALSE(r.summary.checked);
    EXPECT_EQ(r.reason, "8 bytes after the payload ignored");
  }
  // The mixing codec's files always carry the flag: without it the file is refused, trailer or
  // not.
  const Bytes mixing = compress(image, {false, Codec::Mixing}).data;
  for (const uint8_t flags : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE(int{flags});
    Bytes file = mixing;
    file[28] = flags;
    const Result r = decompress(file);
    EXPECT_EQ(r.status, Status::WrongInput);
    EXPECT_EQ(r.reason, (flags & 2) != 0
                            ? "damaged header: the mixing codec's file with the text codec's flag"
                            : "damaged header: the mixing codec's file without the checksum flag");
    EXPECT_EQ(inspect(file).status, Status::WrongInput);
  }
}

// The trailer: four zero bytes, then the CRC-32C of exactly the file that decompression gives
// back, computed here bit by bit.
TEST(Api, TrailerHoldsTheChecksumOfTheRestoredFile) {
  test::BmpOptions oddFill;
  oddFill.fillBit = 1;  // comes back 0: the checksum is of the file as it comes back
  const Bytes images[] = {
      makePbm(makeBitmap(13, 7, Pattern::Noise, 3), {}, 1),
      makeBmp(makeBitmap(21, 9, Pattern::TextLike, 4), oddFill),
      makePbm(makeBitmap(0, 0, Pattern::Blank)),
  };
  for (const Bytes& image : images) {
    for (const Codec codec : AllCodecs) {
      SCOPED_TRACE(codecName(codec));
      const Result packed = compress(image, {false, codec});
      ASSERT_EQ(packed.status, Status::Ok);
      const Bytes& file = packed.data;
      ASSERT_EQ(file.size(), 32u + le32(file, 4) + 8u);
      EXPECT_EQ(le32(file, file.size() - 8), 0u);
      const Bytes back = test::zeroBitsPastWidth(image);
      EXPECT_EQ(le32(file, file.size() - 4), bitwiseCrc32c(back));
      const Result restored = decompress(file);
      ASSERT_EQ(restored.status, Status::Ok);
      EXPECT_EQ(restored.data, back);
    }
  }
}

// Any single bit flipped in the payload or the trailer is told: the file is refused, or (a flip
// that the decoder does not notice) gives back the very same image. Only two places are slack:
// the coder's last bytes, and the text codec's first byte, the range coder's initial cache byte
// that its decoder shifts out unread.
TEST(Api, EveryBitFlipInPayloadOrTrailerIsCaught) {
  const Bytes image = makeBmp(makeBitmap(19, 11, Pattern::TextLike, 8));
  for (const Codec codec : AllCodecs) {
    SCOPED_TRACE(codecName(codec));
    const bool text = codec == Codec::Text;
    const Bytes file = compress(image, {false, codec}).data;
    const size_t payloadEnd = file.size() - 8;
    size_t firstUnnoticed = file.size();
    for (size_t bit = 8 * 32; bit < 8 * file.size(); ++bit) {
      SCOPED_TRACE(bit);
      Bytes flipped = file;
      flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      const Result r = decompress(flipped);
      if (bit / 8 >= payloadEnd && bit / 8 < payloadEnd + 4) {
        EXPECT_EQ(r.status, Status::WrongInput);
        EXPECT_EQ(r.reason, "damaged: the checksum trailer does not start with four zero bytes");
      } else if (r.status == Status::Ok) {
        EXPECT_LT(bit / 8, payloadEnd);
        EXPECT_EQ(r.data, image);
        if (!(text && bit / 8 == 32)) firstUnnoticed = std::min(firstUnnoticed, bit / 8);
      } else {
        EXPECT_EQ(r.status, Status::WrongInput);
        EXPECT_EQ(r.reason, "damaged: checksum mismatch");
        EXPECT_TRUE(r.data.empty());
      }
      EXPECT_EQ(inspect(flipped).status,
                bit / 8 >= payloadEnd && bit / 8 < payloadEnd + 4 ? Status::WrongInput : Status::Ok)
          << "inspect sees the layout only";
    }
    EXPECT_GE(firstUnnoticed, payloadEnd - 4) << "only the coder's last bytes may be slack";
  }
}

// A file with the checksum has exactly one length; one without it needs its whole payload and
// leaves out what follows, saying so.
TEST(Api, LengthAgainstPayloadSize) {
  const Bytes image = makePbm(makeBitmap(30, 12, Pattern::Noise, 6));
  for (const Codec codec : AllCodecs) {
    SCOPED_TRACE(codecName(codec));
    const Bytes checked = compress(image, {false, codec}).data;
    const uint32_t payload = le32(checked, 4);
    for (size_t length = 32; length < checked.size() + 3; ++length) {
      SCOPED_TRACE(length);
      Bytes file(checked.begin(),
                 checked.begin() + static_cast<ptrdiff_t>(std::min(length, checked.size())));
      file.resize(length, 0);
      const Result r = decompress(file);
      if (length == checked.size()) {
        EXPECT_EQ(r.status, Status::Ok);
        continue;
      }
      EXPECT_EQ(r.status, Status::WrongInput);
      EXPECT_EQ(inspect(file).status, Status::WrongInput);
      const size_t rest = length - 32;
      std::string reason;
      if (rest < payload) {
        reason = "truncated: " + std::to_string(rest) + " of " + std::to_string(payload) +
                 " payload bytes";
      } else if (rest < payload + 8u) {
        reason = "truncated: " + std::to_string(rest - payload) + " of 8 checksum trailer bytes";
      } else {
        const size_t extra = rest - payload - 8;
        reason = "damaged: " + std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                 " after the checksum";
      }
      EXPECT_EQ(r.reason, reason);
    }

    // The same payload without the trailer and its flag, which only the mixing codec's files
    // never lack.
    if (codec == Codec::Mixing) continue;
    Bytes plain = checked;
    plain.erase(plain.end() - 8, plain.end());
    plain[28] = static_cast<uint8_t>(plain[28] & ~Checked);
    for (size_t length = 32; length < plain.size(); ++length) {
      const Result r =
          decompress(Bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(length)));
      EXPECT_EQ(r.status, Status::WrongInput);
      EXPECT_EQ(r.reason, "truncated: " + std::to_string(length - 32) + " of " +
                              std::to_string(payload) + " payload bytes");
    }
    for (const size_t extra : {0u, 1u, 7u, 300u}) {
      SCOPED_TRACE(extra);
      Bytes longer = plain;
      longer.resize(longer.size() + extra, 0xC3);
      const Result r = decompress(longer);
      ASSERT_EQ(r.status, Status::Ok);
      EXPECT_EQ(r.data, image) << "decoded from payloadSize bytes alone";
      EXPECT_FALSE(r.summary.checked);
      EXPECT_EQ(r.reason, extra == 0 ? ""
                          : extra == 1
                              ? "1 byte after the payload ignored"
                              : std::to_string(extra) + " bytes after the payload ignored");
    }
  }
}

// A decoder of the first release takes the trailer for the end of the payload. It must restore
// the same image: the unflagged file below, whose payloadSize covers the trailer too, is read
// the way that decoder reads every file.
TEST(Api, FirstReleaseDecodingPathRestoresNewFiles) {
  std::vector<Bytes> images;
  for (const uint32_t width : {1u, 7u, 13u, 16u, 64u, 100u}) {
    for (const Pattern p : {Pattern::Blank, Pattern::Full, Pattern::Noise, Pattern::TextLike}) {
      images.push_back(makePbm(makeBitmap(width, 9, p, width)));
      images.push_back(makeBmp(makeBitmap(width, 5, p, width + 1)));
    }
  }
  for (const Bytes& image : images) {
    for (const bool text : {false, true}) {
      const Bytes file = compress(image, {false, text ? Codec::Text : Codec::Default}).data;
      Bytes asFirstRelease = file;
      asFirstRelease[28] = static_cast<uint8_t>(asFirstRelease[28] & ~Checked);
      storeLe32(asFirstRelease, 4, static_cast<uint32_t>(file.size() - 32));
      const Result r = decompress(asFirstRelease);
      ASSERT_EQ(r.status, Status::Ok);
      ASSERT_EQ(r.data, image) << "width " << le32(file, 16) << (text ? ", text codec" : "");
    }
  }
}

// A decoder of the first release accepts a format field of exactly 1 or 2 and picks its codec
// by flags bit 1 alone. A mixing file must fail its format test, for the payload read through
// its decoding path (no check flag, the trailer taken for payload, the codec by the flag)
// would give some other image of the same size.
TEST(Api, FirstReleaseDecodingPathRefusesMixingFiles) {
  for (const Bytes& image : {makePbm(makeBitmap(64, 20, Pattern::TextLike, 3)),
                             makeBmp(makeBitmap(37, 11, Pattern::Noise, 5))}) {
    const Bytes file = compress(image, {false, Codec::Mixing}).data;
    const uint32_t format = le32(file, 24);
    EXPECT_NE(format, 1u);
    EXPECT_NE(format, 2u);
    EXPECT_EQ(file[28] & 2, 0) << "the first release would take it for the text codec's";
    Bytes asFirstRelease = file;
    asFirstRelease[28] = static_cast<uint8_t>(asFirstRelease[28] & ~Checked);
    storeLe32(asFirstRelease, 4, static_cast<uint32_t>(file.size() - 32));
    storeLe32(asFirstRelease, 24, format & 0xFF);
    const Result r = decompress(asFirstRelease);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.data.size(), image.size());
    EXPECT_NE(r.data, image);
  }
}

// Files written by drel 1.0 (tests/data/first_release, made as its README says): they still
// decode to their images exactly, unchecked.
TEST(Api, FilesOfTheFirstReleaseStillDecode) {
  const struct {
    const char* compressed;
    const char* image;
    bool text;
  } fixtures[] = {
      {"odd_width_13x7.drel", "odd_width_13x7.pbm", false},
      {"padded_21x9_text.drel", "padded_21x9.bmp", true},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.compressed);
    const Bytes file = readFixture(f.compressed);
    const Bytes image = readFixture(f.image);
    ASSERT_FALSE(file.empty());
    const Result r = decompress(file);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.data, image);
    EXPECT_FALSE(r.summary.checked);
    EXPECT_EQ(r.summary.codec, f.text ? Codec::Text : Codec::Default);
    EXPECT_EQ(r.reason, "");
    // Compressed again, the same payload, now with the trailer.
    const Result again = compress(image, {false, f.text ? Codec::Text : Codec::Default});
    ASSERT_EQ(again.status, Status::Ok);
    EXPECT_EQ(Bytes(again.data.begin() + 32, again.data.end() - 8),
              Bytes(file.begin() + 32, file.end()));
  }
}

// Files written by drel 2.0 (tests/data/second_release, made as its README says), every codec,
// kept bytes after the image and BMP row padding included: they decode to their images exactly,
// checked, and the images compress to the very same files again (with -m, to files of the mixing
// codec's third generation).
TEST(Api, FilesOfTheSecondReleaseStillDecode) {
  const struct {
    const char* compressed;
    const char* image;
    CompressOptions options;
  } fixtures[] = {
      {"stroke_29x11.drel", "stroke_29x11.pbm", {false, Codec::Default}},
      {"stroke_29x11_t.drel", "stroke_29x11.pbm", {false, Codec::Text}},
      {"stroke_29x11_m.drel", "stroke_29x11.pbm", {false, Codec::Mixing}},
      {"stroke_29x11_i_m.drel", "stroke_29x11.pbm", {true, Codec::Mixing}},
      {"stroke_32x11_tail.drel", "stroke_32x11_tail.pbm", {false, Codec::Default}},
      {"stroke_32x11_tail_t.drel", "stroke_32x11_tail.pbm", {false, Codec::Text}},
      {"stroke_32x11_tail_m.drel", "stroke_32x11_tail.pbm", {false, Codec::Mixing}},
      {"grating_19x10.drel", "grating_19x10.bmp", {false, Codec::Default}},
      {"grating_19x10_t.drel", "grating_19x10.bmp", {false, Codec::Text}},
      {"grating_19x10_m.drel", "grating_19x10.bmp", {false, Codec::Mixing}},
      {"grating_24x10_padded.drel", "grating_24x10_padded.bmp", {false, Codec::Default}},
      {"grating_24x10_padded_t.drel", "grating_24x10_padded.bmp", {false, Codec::Text}},
      {"grating_24x10_padded_m.drel", "grating_24x10_padded.bmp", {false, Codec::Mixing}},
      {"glyphs_160x64.drel", "glyphs_160x64.pbm", {false, Codec::Default}},
      {"glyphs_160x64_m.drel", "glyphs_160x64.pbm", {false, Codec::Mixing}},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.compressed);
    const Bytes file = readFixture(f.compressed, "second_release");
    const Bytes image = readFixture(f.image, "second_release");
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(image.empty());
    const Result r = decompress(file);
    ASSERT_EQ(r.status, Status::Ok) << r.reason;
    EXPECT_EQ(r.data, image);
    EXPECT_TRUE(r.summary.checked);
    EXPECT_EQ(r.summary.codec, f.options.codec);
    EXPECT_EQ(r.summary.inverted, f.options.inverted);
    const Result again = compress(image, f.options);
    ASSERT_EQ(again.status, Status::Ok) << again.reason;
    if (f.options.codec != Codec::Mixing) {
      EXPECT_EQ(again.data, file);
    } else {
      // -m writes the mixing codec's third generation now; the first's payloads stay pinned
      // in the codec's own tests.
      EXPECT_EQ(le32(again.data, 24), le32(file, 24) + 0x200);
      EXPECT_EQ(decompress(again.data).data, image);
    }
  }
}

// Files of the mixing codec's earlier generations, each written by the last build before the
// next (tests/data/mixing_first_generation, mixing_second_generation): a single image and
// documents of three pages in one chain, with and without -i, decode to their images byte for
// byte, on one thread and on several; a compression writes the newest generation.
TEST(Api, FilesOfTheMixingCodecsEarlierGenerationsStillDecode) {
  const struct {
    const char* compressed;
    const char* image;
    uint32_t pages;
    bool inverted;
  } fixtures[] = {
      {"glyphs_96x48_m.drel", "glyphs_96x48.pbm", 1, false},
      {"pages_3_m.drel", "pages_3.pbm", 3, false},
      {"pages_3_m_i.drel", "pages_3.pbm", 3, true},
  };
  const struct {
    const char* folder;
    uint8_t generation;
  } generations[] = {{"mixing_first_generation", 1}, {"mixing_second_generation", 2}};
  for (const auto& g : generations) {
    for (const auto& f : fixtures) {
      SCOPED_TRACE(testing::Message() << g.folder << "/" << f.compressed);
      const Bytes file = readFixture(f.compressed, g.folder);
      const Bytes image = readFixture(f.image, g.folder);
      ASSERT_FALSE(file.empty());
      ASSERT_FALSE(image.empty());
      EXPECT_EQ(file[25], g.generation);
      for (const unsigned jobs : {1u, 3u}) {
        const Result r = decompress(file, DecompressOptions{jobs});
        ASSERT_EQ(r.status, Status::Ok) << r.reason;
        EXPECT_TRUE(r.data == image);
        EXPECT_EQ(r.summary.codec, Codec::Mixing);
        EXPECT_EQ(r.summary.pages, f.pages);
      }
      CompressOptions options;
      options.codec = Codec::Mixing;
      options.inverted = f.inverted;
      const Result again = compress(image, options);
      ASSERT_EQ(again.status, Status::Ok) << again.reason;
      EXPECT_EQ(again.data[25], 3);
      EXPECT_TRUE(decompress(again.data).data == image);
    }
  }
}

// Every width from 1 to 70, both formats, with and without -i, either codec, with 1s in the bits
// past the width: the file comes back byte for byte with those bits 0, as the independent
// reader finds them, and every pixel is the one drawn.
TEST(Api, EveryNarrowWidthComesBackExactly) {
  for (uint32_t width = 1; width <= 70; ++width) {
    const test::Bitmap bitmap = makeBitmap(width, 3 + width % 5, Pattern::Noise, width);
    test::BmpOptions ones;
    ones.fillBit = 1;
    for (const Bytes& image : {makePbm(bitmap, {}, 1), makeBmp(bitmap, ones)}) {
      for (int flags = 0; flags < 6; ++flags) {
        SCOPED_TRACE(testing::Message()
                     << "width " << width << (image[0] == 'B' ? " bmp" : " pbm") << ", -i "
                     << (flags & 1) << ", " << codecName(AllCodecs[flags / 2]));
        const Result packed = compress(image, {(flags & 1) != 0, AllCodecs[flags / 2]});
        ASSERT_EQ(packed.status, Status::Ok) << packed.reason;
        const Result restored = decompress(packed.data);
        ASSERT_EQ(restored.status, Status::Ok);
        const std::optional<test::ImageRowsRead> rows = test::readImageRows(restored.data);
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(restored.data, test::zeroBitsPastWidth(image, *rows));
        for (uint32_t y = 0; y < bitmap.height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(test::storedPixel(restored.data, *rows, x, y),
                      bitmap.pixels[size_t{y} * width + x]);
          }
        }
      }
    }
  }
}

// Lossless or refused: a file that would not come back byte for byte is refused with the
// reason, before coding starts; one that would is accepted.
TEST(Api, CompressionRefusesWhatWouldNotComeBack) {
  const Bytes page = makePbm(makeBitmap(1654, 3, Pattern::TextLike, 2));
  const Bytes evenPage = makePbm(makeBitmap(1656, 3, Pattern::TextLike, 2));
  test::BmpOptions appended;
  appended.trailing = {'j', 'u', 'n', 'k', '!'};
  test::BmpOptions ones;
  ones.paddingByte = 0xFF;
  const std::string afterImage = "bytes after the image data would not come back (width ";
  // A BMP whose pixel data are compressed holds no rows: taken for rows of an odd width, its
  // bytes lose bits, and the reason says why.
  const auto compressedBmp = [](Bytes bmp, uint32_t compression) {
    storeLe32(bmp, 30, compression);
    return bmp;
  };
  const Bytes noisy13 = makeBmp(makeBitmap(13, 4, Pattern::Noise), ones);
  const struct {
    const char* name;
    Bytes image;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"an RLE8 BMP of width 13", compressedBmp(noisy13, 1),
       "an RLE8-compressed BMP of width 13 would not come back (drel reads uncompressed rows)"},
      {"an RLE4 BMP of width 13 with bytes appended",
       compressedBmp(makeBmp(makeBitmap(13, 4, Pattern::Noise), appended), 2),
       "an RLE4-compressed BMP of width 13 would not come back (drel reads uncompressed rows)"},
      {"a BMP of width 13, compression 4", compressedBmp(noisy13, 4),
       "a compressed (biCompression 4) BMP of width 13 would not come back (drel reads "
       "uncompressed rows)"},
      // Bit fields are rows all the same.
      {"a BI_BITFIELDS BMP of width 13", compressedBmp(noisy13, 3),
       "row padding bits that are not 0 would not come back (width 13 is not a multiple of 8)"},
      // Whole bytes come back whatever they code.
      {"an RLE8 BMP of width 16", compressedBmp(makeBmp(makeBitmap(16, 4, Pattern::Noise)), 1), ""},
      // Two images make a document, whose pages come back each on its own, for every width.
      {"two pages of width 1654", concat(page, page), ""},
      {"two pages of width 1656", concat(evenPage, evenPage), ""},
      {"a page of width 1654, then more than a row of bytes", concat(page, Bytes(300, 'j')),
       afterImage + "1654 is not a multiple of 8)"},
      {"a BMP of width 13 with bytes appended",
       makeBmp(makeBitmap(13, 4, Pattern::Noise), appended),
       afterImage + "13 is not a multiple of 8)"},
      {"a BMP of width 16 with bytes appended",
       makeBmp(makeBitmap(16, 4, Pattern::Noise), appended), ""},
      {"a BMP of width 13 with padding of 1 bits", makeBmp(makeBitmap(13, 4, Pattern::Noise), ones),
       "row padding bits that are not 0 would not come back (width 13 is not a multiple of 8)"},
      {"a PBM of width 13 with a trailing line feed",
       concat(makePbm(makeBitmap(13, 4, Pattern::Noise)), {'\n'}), ""},
  };
  for (const auto& c : cases) {
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", -i " << inverted);
      int starts = 0;
      const Result r = compress(c.image, {inverted}, [&](const Summary&) { ++starts; });
      if (!c.reason.empty()) {
        EXPECT_EQ(r.status, Status::UnsupportedImage);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(starts, 0);
        continue;
      }
      ASSERT_EQ(r.status, Status::Ok);
      const Result back = decompress(r.data);
      ASSERT_EQ(back.status, Status::Ok);
      EXPECT_EQ(back.data, c.image);
    }
  }
}

// The same over every width up to 17 and a few more, for the files whose bits past the width
// decide: each is accepted exactly when the bits that the plane drops (the low bits of the last
// byte of every row's worth of data after the header, BMP padding gathered behind the rows) hold
// nothing but the bits past the width in the image rows, worked out here bit by bit; the trailer
// then holds the checksum of the file as it comes back, and it comes back so.
TEST(Api, CompressionKeepsExactlyWhatComesBackForEveryWidth) {
  std::mt19937 rng(29);
  const auto draw = [&] { return static_cast<uint32_t>(rng()); };
  const auto randomBytes = [&](size_t count) {
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(draw());
    return bytes;
  };
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (const uint32_t w : {31u, 64u, 65u, 1654u}) widths.push_back(w);
  std::vector<Bytes> images;
  std::vector<std::pair<Bytes, Bytes>> documents;  // two pages, and what they come back as
  for (const uint32_t width : widths) {
    const test::Bitmap bitmap = makeBitmap(width, 4, Pattern::Noise, width);
    const uint32_t rowBytes = (width + 7) / 8;
    const Bytes pbm = makePbm(bitmap, {}, static_cast<uint8_t>(width % 2));
    images.push_back(pbm);
    const Bytes pageBack = test::zeroBitsPastWidth(pbm, *test::readImageRows(pbm));
    documents.emplace_back(concat(pbm, pbm), concat(pageBack, pageBack));
    images.push_back(concat(pbm, randomBytes(1 + draw() % (2 * rowBytes))));
    Bytes rowOfZeros(rowBytes, 0);
    images.push_back(concat(pbm, rowOfZeros));
    images.push_back({pbm.begin(), pbm.end() - 1 - draw() % rowBytes});
    for (int variant = 0; variant < 5; ++variant) {
      test::BmpOptions options;
      options.fillBit = static_cast<uint8_t>(draw() & 1);
      options.paddingByte = variant == 0 ? 0 : static_cast<uint8_t>(draw());
      options.topDown = variant == 2;
      if (variant == 3) options.trailing = randomBytes(1 + draw() % 9);
      Bytes bmp = makeBmp(bitmap, options);
      if (variant == 4) bmp.resize(bmp.size() - 1 - draw() % (4 * rowBytes));
      images.push_back(bmp);
    }
  }
  const std::string why = " would not come back (width ";
  for (const Bytes& image : images) {
    const std::optional<test::ImageRowsRead> rows = test::readImageRows(image);
    ASSERT_TRUE(rows.has_value());
    const Bytes wanted = test::zeroBitsPastWidth(image, *rows);
    const Bytes back = test::expectedRoundTrip(
        image, rows->bmp, static_cast<uint32_t>(rows->dataStart), rows->width, 0);
    std::string reason;
    if (back != wanted) {
      const auto first = static_cast<uint64_t>(
          std::mismatch(wanted.begin(), wanted.end(), back.begin()).first - wanted.begin());
      const bool after = first >= rows->dataStart + rows->rows * rows->stride;
      reason =
          std::string(after ? "bytes after the image data" : "row padding bits that are not 0") +
          why + std::to_string(rows->width) + " is not a multiple of 8)";
    }
    for (const Codec codec : {Codec::Default, Codec::Text}) {
      for (const bool inverted : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << (rows->bmp ? "BMP" : "PBM") << " of width " << rows->width << ", "
                     << image.size() << " bytes, " << codecName(codec) << ", -i " << inverted);
        const Result r = compress(image, {inverted, codec});
        if (!reason.empty()) {
          EXPECT_EQ(r.status, Status::UnsupportedImage);
          EXPECT_EQ(r.reason, reason);
          continue;
        }
        ASSERT_EQ(r.status, Status::Ok) << r.reason;
        EXPECT_EQ(le32(r.data, r.data.size() - 4), bitwiseCrc32c(back));
        const Result restored = decompress(r.data);
        ASSERT_EQ(restored.status, Status::Ok);
        EXPECT_EQ(restored.data, back);
      }
    }
  }
  for (const auto& [document, back] : documents) {
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "two pages, " << document.size() << " bytes, -i " << inverted);
      const Result r = compress(document, {inverted});
      ASSERT_EQ(r.status, Status::Ok) << r.reason;
      const Result restored = decompress(r.data);
      ASSERT_EQ(restored.status, Status::Ok) << restored.reason;
      EXPECT_EQ(restored.data, back);
    }
  }
}

// A single image that the mixing codec codes reports every row in order, both ways; the other
// codecs and a document's pages report none.
TEST(Api, TheMixingCodecReportsTheRowsOfAnImage) {
  const Bytes image = makePbm(makeBitmap(37, 23, Pattern::TextLike, 3));
  for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
    SCOPED_TRACE(static_cast<int>(codec));
    std::vector<uint64_t> done;
    StreamEvents events;
    events.rowsDone = [&done](uint64_t rows, uint64_t total) {
      EXPECT_EQ(total, 23u);
      done.push_back(rows);
    };
    CompressOptions options;
    options.codec = codec;
    const Result packed = compress(Bytes(image), options, events);
    ASSERT_EQ(packed.status, Status::Ok);
    EXPECT_EQ(packed.data, compress(image, options).data);
    const Result back = decompress(packed.data, DecompressOptions{}, events);
    ASSERT_EQ(back.status, Status::Ok);
    EXPECT_EQ(back.data, image);
    std::vector<uint64_t> expected;
    if (codec == Codec::Mixing) {
      for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t row = 1; row <= 23; ++row) expected.push_back(row);
      }
    }
    EXPECT_EQ(done, expected);
    done.clear();
    options.jobs = 1;  // the pages on the caller's thread, too
    const Result document = compress(concat(image, image), options, events);
    ASSERT_EQ(document.status, Status::Ok);
    EXPECT_TRUE(done.empty());
  }
}

TEST(Api, VersionIsTheProgramsVersion) { EXPECT_EQ(version(), "3.0"); }

}  // namespace
}  // namespace drel
