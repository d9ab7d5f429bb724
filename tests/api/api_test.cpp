// Public API, used the way a program would: whole files in, whole files out, Status for every
// refusal, the summary and the coding hook.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "support/example_pbm.h"
#include "support/image_builder.h"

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
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(c.name + ", flags " + std::to_string(flags));
      CompressOptions options;
      options.inverted = (flags & 1) != 0;
      options.textCodec = (flags & 2) != 0;
      const Result packed = compress(c.image, options);
      ASSERT_EQ(packed.status, Status::Ok);
      ASSERT_GE(packed.data.size(), 32u);
      EXPECT_EQ(std::string(packed.data.begin(), packed.data.begin() + 4), "DREL");
      EXPECT_EQ(le32(packed.data, 4), packed.data.size() - 32);
      EXPECT_EQ(packed.data[28], flags);

      const Summary& s = packed.summary;
      EXPECT_EQ(s.format, c.format);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.headerSize, c.headerSize);
      EXPECT_EQ(s.planeSize, c.planeSize);
      EXPECT_EQ(s.payloadSize, packed.data.size() - 32);
      EXPECT_EQ(s.inverted, options.inverted);
      EXPECT_EQ(s.textCodec, options.textCodec);
      EXPECT_GE(packed.codecSeconds, 0.0);

      const Inspection seen = inspect(packed.data);
      EXPECT_EQ(seen.status, Status::Ok);
      EXPECT_EQ(seen.summary.planeSize, s.planeSize);
      EXPECT_EQ(seen.summary.payloadSize, s.payloadSize);
      EXPECT_EQ(seen.summary.textCodec, s.textCodec);

      const Result restored = decompress(packed.data);
      ASSERT_EQ(restored.status, Status::Ok);
      EXPECT_EQ(restored.data, c.image);
      EXPECT_EQ(restored.summary.format, c.format);
      EXPECT_EQ(restored.summary.inverted, options.inverted);
    }
  }
}

// The 16x8 PBM of the file format's description, header byte for byte.
TEST(Api, WritesTheDocumentedHeaderOfThe16x8Pbm) {
  const Result packed = compress(test::examplePbm(), {false, true});
  ASSERT_EQ(packed.status, Status::Ok);
  ASSERT_GE(packed.data.size(), 32u);
  const auto expected = test::examplePbmHeader(packed.summary.payloadSize, 2);
  EXPECT_EQ(Bytes(packed.data.begin(), packed.data.begin() + 32),
            Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(packed.summary.payloadSize, packed.data.size() - 32);
}

TEST(Api, MovedAndCopiedInputsGiveTheSameFile) {
  const Bytes image = makeBmp(makeBitmap(21, 13, Pattern::TextLike, 9));
  const Result copied = compress(std::span<const uint8_t>(image), {true, false});
  Bytes scratch = image;
  const Result moved = compress(std::move(scratch), {true, false});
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
    for (const bool text : {false, true}) {
      const Bytes image = makePbm(makeBitmap(size.width, size.height, Pattern::TextLike, 11));
      const Result packed = compress(image, {false, text});
      ASSERT_EQ(packed.status, Status::Ok);
      const size_t headerSize = image.size() - size.width / 8 * size.height;
      EXPECT_EQ(packed.summary.planeSize, headerSize + size.width * size.height);
      const Result restored = decompress(packed.data);
      ASSERT_EQ(restored.status, Status::Ok);
      EXPECT_EQ(restored.data, image);
    }
  }
}

TEST(Api, RefusalsCarryTheProgramsFailureClasses) {
  const Bytes sound = compress(test::examplePbm()).data;
  Bytes lowercase = sound;
  lowercase[0] = 'd';
  struct Case {
    std::string name;
    Bytes file;
    Status status;
  };
  const Case cases[] = {
      {"empty", {}, Status::WrongInput},
      {"31 bytes", Bytes(31, 0), Status::WrongInput},
      {"32 zeros", Bytes(32, 0), Status::NotDrel},
      {"lowercase magic", lowercase, Status::NotDrel},
      {"header past plane", containerFile("DREL", 7, 8, 16, 2, 0, 24), Status::WrongInput},
      {"format 0", containerFile("DREL", 136, 8, 16, 0, 0, 24), Status::WrongInput},
      {"format 3", containerFile("DREL", 136, 8, 16, 3, 0, 24), Status::WrongInput},
      {"default codec bomb", containerFile("DREL", 0xFFFFFFFF, 0, 1728, 2, 0, 1),
       Status::WrongInput},
      {"text codec bomb", containerFile("DREL", 0xFFFFFFFF, 0, 1728, 2, 2, 5), Status::WrongInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    const Result r = decompress(c.file, [&](const Summary&) { ++starts; });
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(starts, 0) << "refused before coding";
    EXPECT_EQ(inspect(c.file).status, c.status);
  }

  const std::string text = "just some text, long enough to pass 32 bytes\n";
  const Bytes unsupported[] = {{},
                               Bytes(text.begin(), text.end()),
                               sound,
                               Bytes{'P', '4', ' ', '1', '6', ' ', '8', '\n', 0, 0}};
  for (const Bytes& file : unsupported) {
    int starts = 0;
    const Result r = compress(file, {}, [&](const Summary&) { ++starts; });
    EXPECT_EQ(r.status, Status::UnsupportedImage);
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
      compress(image, {false, true}, [&](const Summary& s) { seen.push_back(s); });
  ASSERT_EQ(packed.status, Status::Ok);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].format, Format::Bmp);
  EXPECT_EQ(seen[0].width, 40u);
  EXPECT_EQ(seen[0].height, 6u);
  EXPECT_EQ(seen[0].planeSize, packed.summary.planeSize);
  EXPECT_EQ(seen[0].payloadSize, 0u) << "not known before coding";
  EXPECT_TRUE(seen[0].textCodec);

  seen.clear();
  const Result restored = decompress(packed.data, [&](const Summary& s) { seen.push_back(s); });
  ASSERT_EQ(restored.status, Status::Ok);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payloadSize, packed.summary.payloadSize);
}

// Any payload decodes to an image of the recorded size; damage changes pixels only.
TEST(Api, DamagedPayloadsDecodeToImagesOfTheRecordedSize) {
  const Bytes image = makePbm(makeBitmap(48, 30, Pattern::TextLike, 4));
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text ? "text codec" : "default codec");
    Bytes file = compress(image, {false, text}).data;
    ASSERT_GT(file.size(), 40u);
    for (size_t k = 32; k < file.size(); k += 3) file[k] = static_cast<uint8_t>(file[k] ^ 0xA5);
    // And cut short by four bytes.
    const Result r = decompress(std::span<const uint8_t>(file).first(file.size() - 4));
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.data.size(), image.size());
  }
}

TEST(Api, VersionIsTheProgramsVersion) { EXPECT_EQ(version(), "1.0"); }

}  // namespace
}  // namespace drel
