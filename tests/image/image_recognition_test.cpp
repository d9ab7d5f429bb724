// Recognition: which files pass as BMP or PBM, and the header size, width and height found.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/pixel_plane.h"
#include "support/image_builder.h"

namespace drel {
namespace {

using test::BmpOptions;
using test::makeBitmap;
using test::makeBmp;
using test::Pattern;
using test::putLe;

std::optional<ImageInfo> recognize(const std::vector<uint8_t>& file) {
  const std::optional<ImageInfo> info =
      recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
  if (info) {
    EXPECT_LE(info->headerSize, file.size());
  }
  return info;
}

// A file made of `text` followed by `dataBytes` pixel bytes that are neither white space nor
// digits, so they can never extend a header.
std::vector<uint8_t> fileOf(const std::string& text, size_t dataBytes = 20) {
  std::vector<uint8_t> file(text.begin(), text.end());
  file.insert(file.end(), dataBytes, 0xA5);
  return file;
}

struct PbmCase {
  const char* name;
  std::string text;  // the file's first bytes; pixel bytes follow
  uint32_t width;
  uint32_t height;
  uint32_t headerSize;
};

void PrintTo(const PbmCase& c, std::ostream* os) { *os << c.name; }

class PbmHeaderTest : public testing::TestWithParam<PbmCase> {};

TEST_P(PbmHeaderTest, MeasuresTheHeaderAsItStands) {
  const PbmCase& c = GetParam();
  const std::optional<ImageInfo> info = recognize(fileOf(c.text));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->format, uint32_t{FormatPbm});
  EXPECT_EQ(info->width, c.width);
  EXPECT_EQ(info->height, c.height);
  EXPECT_EQ(info->headerSize, c.headerSize);
}

const PbmCase PbmCases[] = {
    {"Canonical", "P4\n640 480\n", 640, 480, 11},
    {"LineFeedBetweenNumbers", "P4\n640\n480\n", 640, 480, 11},
    {"TwoSpacesBetweenNumbers", "P4\n640  480\n", 640, 480, 12},
    // A single byte closes the height: the CR ends the header, the LF is the first data byte.
    {"CarriageReturnBeforeFinalLineFeed", "P4\n640 480\r\n", 640, 480, 11},
    {"LeadingZeroInWidth", "P4\n0640 480\n", 640, 480, 12},
    {"LeadingZeroInHeight", "P4\n640 0480\n", 640, 480, 12},
    {"CommentLineBeforeWidth", "P4\n# drel\n640 480\n", 640, 480, 18},
    {"CommentLineBetweenNumbers", "P4\n640\n# drel\n480\n", 640, 480, 18},
    {"CommentRightAfterWidthDigits", "P4\n640# c\n480\n", 640, 480, 14},
    {"CommentEndedByCarriageReturn", "P4\n# c\r640 480\n", 640, 480, 15},
    {"SeveralComments", "P4\n#a\n#b\n1#c\n#d\n2\n", 1, 2, 18},
    {"EveryWhiteSpaceKind", "P4\n\t\v\f\r 640\t\v\f\r\n480\t", 640, 480, 20},
    {"WhiteSpaceBeforeWidth", "P4\n 640 480\n", 640, 480, 12},
    {"ClosingByteNeedNotBeWhiteSpace", "P4\n8 2X", 8, 2, 7},
    {"ZeroWidthAndHeight", "P4\n0 0\n", 0, 0, 7},
    {"LargestNumbers", "P4\n4294967295 4294967295\n", 4294967295u, 4294967295u, 25},
    {"LeadingZerosPastByte31", "P4\n000000000000000000000000000000000001 1\n", 1, 1, 42},
    {"NumbersPastByte31", "P4\n# a comment longer than thirty-one bytes\n16 2\n", 16, 2, 49},
};

INSTANTIATE_TEST_SUITE_P(Accepted, PbmHeaderTest, testing::ValuesIn(PbmCases),
                         [](const testing::TestParamInfo<PbmCase>& i) { return i.param.name; });

TEST(PbmRecognitionTest, RefusesOtherMagicAndUnreadableNumbers) {
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"P4 then space", fileOf("P4 640 480\n")},
      {"P4 then CR", fileOf("P4\r640 480\n")},
      {"lower-case p4", fileOf("p4\n640 480\n")},
      {"P1", fileOf("P1\n640 480\n")},
      {"P2", fileOf("P2\n640 480\n")},
      {"P3", fileOf("P3\n640 480\n")},
      {"P5", fileOf("P5\n640 480\n")},
      {"P6", fileOf("P6\n640 480\n")},
      {"no width digits", fileOf("P4\nx640 480\n")},
      {"negative width", fileOf("P4\n-640 480\n")},
      {"no height digits", fileOf("P4\n640 x480\n")},
      {"comma between numbers", fileOf("P4\n640,480\n")},
      {"width above 2^32 - 1", fileOf("P4\n4294967296 1\n")},
      {"height above 2^32 - 1", fileOf("P4\n1 99999999999999999999\n")},
      {"ends inside a comment", fileOf("P4\n# this comment never ends", 0)},
      {"ends before the width", fileOf("P4\n                    ", 0)},
      {"ends before the height", fileOf("P4\n640                 ", 0)},
      {"ends right after the height", fileOf("P4\n# a comment\n640 480", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.file.size(), 16u);
    EXPECT_FALSE(recognize(c.file).has_value());
  }
}

// Every prefix that stops inside the header, or right after the height's last digit, is
// refused; once the closing byte is there the header is measured the same whatever follows.
TEST(PbmRecognitionTest, PrefixesOfAFileAreRefusedUntilTheHeaderIsClosed) {
  const std::string header = "P4\n# drel test\n 12 \t 34 ";
  const std::vector<uint8_t> full = fileOf(header, 10);
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<long>(length));
    const std::optional<ImageInfo> info = recognize(prefix);
    if (length < header.size()) {
      EXPECT_FALSE(info.has_value());
    } else {
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->headerSize, header.size());
      EXPECT_EQ(info->width, 12u);
      EXPECT_EQ(info->height, 34u);
    }
  }
}

TEST(PbmRecognitionTest, FilesUnderSixteenBytesAreRefusedEvenWithTheMagic) {
  for (size_t dataBytes = 0; dataBytes <= 12; ++dataBytes) {
    const std::vector<uint8_t> file = fileOf("P4\n1 1\n", dataBytes);
    SCOPED_TRACE(file.size());
    EXPECT_EQ(recognize(file).has_value(), file.size() >= 16);
  }
}

TEST(RecognitionTest, RefusesShortAndForeignFiles) {
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'P'}},
      {"GIF", fileOf("GIF89a")},
      {"lower-case bm", fileOf("bm", 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(recognize(c.file).has_value());
  }
}

struct BmpCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  bool accepted;
  uint32_t headerSize;
  uint32_t width;
  uint32_t height;
};

// Changes to a 10x3 1-bit BMP of 74 bytes with a two-entry colour table (bfOffBits 62).
TEST(BmpRecognitionTest, ReadsTheFieldsAndRefusesWhatCannotStayInBounds) {
  const auto setBitCount = [](uint32_t bits) {
    return [bits](std::vector<uint8_t>& f) { putLe(f, 28, bits, 2); };
  };
  const auto setOffBits = [](uint32_t offBits) {
    return [offBits](std::vector<uint8_t>& f) { putLe(f, 10, offBits, 4); };
  };
  const BmpCase cases[] = {
      {"unchanged", [](std::vector<uint8_t>&) {}, true, 62, 10, 3},
      {"biBitCount 4", setBitCount(4), false, 0, 0, 0},
      {"biBitCount 8", setBitCount(8), false, 0, 0, 0},
      {"biBitCount 24", setBitCount(24), false, 0, 0, 0},
      {"biBitCount 32", setBitCount(32), false, 0, 0, 0},
      {"biBitCount high byte set", setBitCount(0x0101), true, 62, 10, 3},
      {"biCompression 1", [](std::vector<uint8_t>& f) { putLe(f, 30, 1, 4); }, true, 62, 10, 3},
      {"biHeight -100", [](std::vector<uint8_t>& f) { putLe(f, 22, 0u - 100u, 4); }, true, 62, 10,
       4294967196u},
      {"biWidth -7", [](std::vector<uint8_t>& f) { putLe(f, 18, 0u - 7u, 4); }, true, 62,
       4294967289u, 3},
      {"zero width and height",
       [](std::vector<uint8_t>& f) {
         putLe(f, 18, 0, 4);
         putLe(f, 22, 0, 4);
       },
       true, 62, 0, 0},
      {"bfOffBits 0", setOffBits(0), false, 0, 0, 0},
      {"bfOffBits 53", setOffBits(53), false, 0, 0, 0},
      {"bfOffBits 54", setOffBits(54), true, 54, 10, 3},
      {"bfOffBits equal to the file size", setOffBits(74), true, 74, 10, 3},
      {"bfOffBits one past the file", setOffBits(75), false, 0, 0, 0},
      {"bfOffBits 2^32 - 1", setOffBits(0xFFFFFFFF), false, 0, 0, 0},
      {"BM under 54 bytes", [](std::vector<uint8_t>& f) { f.resize(53); }, false, 0, 0, 0},
      {"54 bytes, no pixels",
       [](std::vector<uint8_t>& f) {
         f.resize(54);
         putLe(f, 10, 54, 4);
       },
       true, 54, 10, 3},
  };
  const std::vector<uint8_t> base = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  ASSERT_EQ(base.size(), 74u);
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = base;
    c.change(file);
    const std::optional<ImageInfo> info = recognize(file);
    ASSERT_EQ(info.has_value(), c.accepted);
    if (!info) continue;
    EXPECT_EQ(info->format, uint32_t{FormatBmp});
    EXPECT_EQ(info->headerSize, c.headerSize);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

TEST(BmpRecognitionTest, TopDownBitmapKeepsItsHeightBitForBit) {
  BmpOptions options;
  options.topDown = true;
  const std::optional<ImageInfo> info =
      recognize(makeBmp(makeBitmap(33, 100, Pattern::TextLike), options));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->height, 4294967196u);
  EXPECT_EQ(info->width, 33u);
}

}  // namespace
}  // namespace drel
