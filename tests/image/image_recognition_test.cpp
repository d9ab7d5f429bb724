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

// Runs the two-argument recognizeImage over the whole buffer and adds a check that each test here
// using it gets for free: a header that was found may not reach past the end of the file. Equality
// is allowed, since a file may hold a header and no pixel bytes. The check is an EXPECT, so the
// caller still receives the result and can report its own mismatches.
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
  // The 20 bytes added by default bring even a two-letter text to 22 bytes. Pass 0 for dataBytes
  // when the file has to end exactly where the text does, as the cut-off cases need.
  std::vector<uint8_t> file(text.begin(), text.end());
  file.insert(file.end(), dataBytes, 0xA5);
  return file;
}

struct PbmCase {
  const char* name;
  std::string text;  // the file's first bytes; pixel bytes follow
  uint32_t width;
  uint32_t height;
  // Counts from the first byte of the file through the byte that closes the height. "P4\n640
  // 480\n" gives 3 + 7 + 1 = 11.
  uint32_t headerSize;
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter, so a failure shows the case name and not a dump of the struct.
void PrintTo(const PbmCase& c, std::ostream* os) { *os << c.name; }

class PbmHeaderTest : public testing::TestWithParam<PbmCase> {};

TEST_P(PbmHeaderTest, MeasuresTheHeaderAsItStands) {
  const PbmCase& c = GetParam();
  const std::optional<ImageInfo> info = recognize(fileOf(c.text));
  // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->format, uint32_t{FormatPbm});
  EXPECT_EQ(info->width, c.width);
  EXPECT_EQ(info->height, c.height);
  EXPECT_EQ(info->headerSize, c.headerSize);
}

// Extra white space, leading zeros and comments all count towards the header size but leave the
// numbers alone. In "P4\n640# c\n480\n" the size is 3 for the magic line, 3 for the width, 4 for
// the comment with its line end, 3 for the height and 1 for the closing byte, 14 in all. When
// adding a row, count the bytes by hand in this way and do not copy what the program reports.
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
    // As netpbm reads the magic: "P4", then any white space or a comment.
    {"SpaceAfterMagic", "P4 640 480\n", 640, 480, 11},
    {"CarriageReturnLineFeedAfterMagic", "P4\r\n640 480\n", 640, 480, 12},
    {"CommentRightAfterMagic", "P4# by hand\n640 480\n", 640, 480, 20},
    // A comment right after the height's digits belongs to the header; the line end that
    // closes it is the header's closing byte.
    {"CommentRightAfterHeightDigits", "P4\n10 8#ab\n", 10, 8, 11},
    {"CommentAfterHeightEndedByCarriageReturn", "P4\n10 8#ab\r\n", 10, 8, 11},
    {"EmptyCommentAfterHeight", "P4\n10 8#\n", 10, 8, 9},
    // A space closes the header first; what follows is pixel data, '#' or not.
    {"CommentAfterTheClosingSpace", "P4\n10 8 #ab\n", 10, 8, 8},
};

// The case name becomes part of the test name, so the names in the table must be unique and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Accepted, PbmHeaderTest, testing::ValuesIn(PbmCases),
                         [](const testing::TestParamInfo<PbmCase>& i) { return i.param.name; });

// The two oversized numbers test different things. 4294967296 is 2^32, the first value that does
// not fit and one that would wrap to 0 in 32 bits; the twenty nines also exceed 64 bits, so a
// wider accumulator has to notice the overflow as well. The cases named "ends ..." add no data
// bytes, because the file must stop inside or right after its header.
TEST(PbmRecognitionTest, RefusesOtherMagicAndUnreadableNumbers) {
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"P4 then a digit", fileOf("P4640 480\n")},
      {"P4 then a letter", fileOf("P4x640 480\n")},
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
      {"ends inside a comment after the height", fileOf("P4\n640 480# no end", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps every case at 16 bytes or more, so that a refusal comes from the content and not from
    // the file being short. The cut-off texts are filled out with spaces or a comment for this
    // reason.
    ASSERT_GE(c.file.size(), 16u);
    EXPECT_FALSE(recognize(c.file).has_value());
  }
}

// Every prefix that stops inside the header, or right after the height's last digit, is
// refused; once the closing byte is there the header is measured the same whatever follows.
TEST(PbmRecognitionTest, PrefixesOfAFileAreRefusedUntilTheHeaderIsClosed) {
  // The header is 24 bytes: 3 for the magic line, 12 for the comment line, 3 for " 12", 3 for the
  // white space between the numbers, 2 for "34" and 1 for the closing space.
  const std::string header = "P4\n# drel test\n 12 \t 34 ";
  const std::vector<uint8_t> full = fileOf(header, 10);
  // The bound is inclusive so that the whole 34-byte file is tried too. Lengths 0 to 23 must be
  // refused. At 22 the height would read as 3, and at 23 it is 34 but could still have more digits
  // to come, which is why only the closing byte settles it.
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

// The 16-byte floor is the BMP test's; a PBM is read at any size once its header is whole.
TEST(PbmRecognitionTest, SmallFilesAreReadOnceTheHeaderIsWhole) {
  for (const std::string header : {"P4\n1 1\n", "P4 1 1 ", "P4\n0 0\n", "P4#\n1 1#\n"}) {
    // The headers are 7 or 9 bytes long, so the file sizes run from 7 to 21 and pass through 16 on
    // the way; nothing may change at that point.
    for (size_t dataBytes = 0; dataBytes <= 12; ++dataBytes) {
      const std::vector<uint8_t> file = fileOf(header, dataBytes);
      SCOPED_TRACE(testing::Message() << header << " + " << dataBytes);
      const std::optional<ImageInfo> info = recognize(file);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(info->headerSize, header.size());
    }
  }
}

// What a refusal says, for each kind of file the program is likely to be given by mistake.
TEST(RecognitionTest, RefusalsSayWhatWasFound) {
  // Only the two-byte bit count at offset 28 is altered, so the file is otherwise a well-formed
  // 74-byte BMP and the bit count alone explains the refusal.
  std::vector<uint8_t> bmp8 = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  putLe(bmp8, 28, 8, 2);
  std::vector<uint8_t> bmp24 = bmp8;
  putLe(bmp24, 28, 24, 2);
  std::vector<uint8_t> lowOffset = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  putLe(lowOffset, 10, 40, 4);
  // Copied from lowOffset, but the same four bytes at offset 10 are overwritten, so 40 does not
  // survive. 5000 fails the other bound, the 74-byte end of the file.
  std::vector<uint8_t> farOffset = lowOffset;
  putLe(farOffset, 10, 5000, 4);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";
  // OS/2 BMPs: a 12-byte core header (16-bit width and height, planes, bit count), 3-byte
  // palette entries black and white, then rows of 4 bytes; the palette lies where a Windows
  // header has its bit count (0xFF00 from the white entry).
  const auto os2Bmp = [](uint16_t width, uint16_t height, uint16_t bitCount) {
    // 14 bytes of file header, 12 of core header and two palette entries of 3 bytes make 32, which
    // is also the pixel offset written below. The zeros already supply the black entry.
    std::vector<uint8_t> f(32, 0);
    f[0] = 'B';
    f[1] = 'M';
    putLe(f, 10, 32, 4);  // bfOffBits
    putLe(f, 14, 12, 4);  // bcSize
    putLe(f, 18, width, 2);
    putLe(f, 20, height, 2);
    putLe(f, 22, 1, 2);
    putLe(f, 24, bitCount, 2);
    for (size_t k = 29; k < 32; ++k) f[k] = 0xFF;  // palette: black at 26, white at 29
    // Each row is rounded up to whole 32-bit words. Width 64 and height 8 give 8 bytes a row and
    // 32 + 64 = 96 bytes; width 8 and height 2 give 4 bytes a row and 32 + 8 = 40. The 40-byte
    // file is below the 54 bytes of a Windows header, yet must be reported as OS/2 and not as cut
    // short.
    f.resize(32 + size_t{height} * ((width + 31u) / 32u * 4u), 0x5A);
    // Written last because it stores the file's final size, known only after the resize.
    putLe(f, 2, static_cast<uint32_t>(f.size()), 4);
    return f;
  };
  // Reasons are compared as whole strings, so the article ("an 8-bit", "a 24-bit"), the byte
  // counts and the punctuation are all part of what is tested. A change to the wording has to be
  // made here too.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string reason;
  } cases[] = {
      {"8-bit BMP", bmp8, "an 8-bit BMP; drel reads 1-bit images"},
      {"24-bit BMP", bmp24, "a 24-bit BMP; drel reads 1-bit images"},
      {"short BMP", fileOf("BM", 28), "a BMP file cut short: 30 of its 54 header bytes"},
      {"OS/2 BMP", os2Bmp(64, 8, 1),
       "a 1-bit OS/2 BMP (12-byte header); drel reads BMPs with the 40-byte Windows header"},
      {"OS/2 BMP under 54 bytes", os2Bmp(8, 2, 1),
       "a 1-bit OS/2 BMP (12-byte header); drel reads BMPs with the 40-byte Windows header"},
      {"OS/2 8-bit BMP", os2Bmp(64, 8, 8),
       "an 8-bit OS/2 BMP (12-byte header); drel reads BMPs with the 40-byte Windows header"},
      {"pixels inside the header", lowOffset,
       "a BMP whose pixel data would start at byte 40, inside its 54 header bytes"},
      {"pixels past the end", farOffset,
       "a BMP whose pixel data would start at byte 5000, past its end at 74"},
      {"PNG", fileOf(png), "a PNG file, not a BMP or P4 PBM"},
      {"JPEG", fileOf("\xFF\xD8\xFF\xE0"), "a JPEG file, not a BMP or P4 PBM"},
      {"TIFF little-endian", fileOf(std::string("II*\0", 4)), "a TIFF file, not a BMP or P4 PBM"},
      {"TIFF big-endian", fileOf(std::string("MM\0*", 4)), "a TIFF file, not a BMP or P4 PBM"},
      {"GIF", fileOf("GIF89a"), "a GIF file, not a BMP or P4 PBM"},
      {"PDF", fileOf("%PDF-1.7\n"), "a PDF file, not a BMP or P4 PBM"},
      {"drel", fileOf("DREL"), "a drel file, not a BMP or P4 PBM"},
      {"P1", fileOf("P1\n8 2\n"), "a plain PBM (P1) file, not a BMP or P4 PBM"},
      {"P2", fileOf("P2 8 2\n"), "a plain PGM (P2) file, not a BMP or P4 PBM"},
      {"P3", fileOf("P3\n8 2\n"), "a plain PPM (P3) file, not a BMP or P4 PBM"},
      {"P5", fileOf("P5\n8 2\n"), "a PGM (P5) file, not a BMP or P4 PBM"},
      {"P6", fileOf("P6#\n8 2\n"), "a PPM (P6) file, not a BMP or P4 PBM"},
      {"text", fileOf("hello"), "not a BMP or P4 PBM file"},
      {"empty", {}, "an empty file, not a BMP or P4 PBM"},
      {"P4 alone", fileOf("P4", 0), "a P4 PBM header cut short before its width"},
      {"no width", fileOf("P4\nx 2\n"), "a P4 PBM header without a readable width"},
      {"no height", fileOf("P4\n8 -2\n"), "a P4 PBM header without a readable height"},
      {"wide", fileOf("P4\n4294967296 2\n"), "a P4 PBM width above 4294967295"},
      {"tall", fileOf("P4\n8 4294967296\n"), "a P4 PBM height above 4294967295"},
      {"cut before the height", fileOf("P4\n8 ", 0), "a P4 PBM header cut short before its height"},
      {"cut after the height", fileOf("P4\n8 2", 0), "a P4 PBM header cut short after its height"},
      {"cut in a comment after the height", fileOf("P4\n8 2#abc", 0),
       "a P4 PBM header cut short after its height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with an empty string and cannot pass on
    // text left by the one before.
    std::string reason;
    EXPECT_FALSE(
        recognizeImage(c.file.data(), static_cast<uint32_t>(c.file.size()), reason).has_value());
    EXPECT_EQ(reason, c.reason);
  }
}

// The lower-case "bm" file is 62 bytes long, enough for a full BMP header, so it is refused for
// its letters and not its length. The empty case passes a size of 0, where no byte may be read.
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
  // Edits a private copy of the base file in place and may also change its length. A std::function
  // lets the table mix plain lambdas with the capturing ones that the helpers return.
  std::function<void(std::vector<uint8_t>&)> change;
  bool accepted;
  // This and the two sizes below are compared only when accepted is true; refused rows carry zeros
  // that nothing reads.
  uint32_t headerSize;
  uint32_t width;
  uint32_t height;
};

// Changes to a 10x3 1-bit BMP of 74 bytes with a two-entry colour table (bfOffBits 62).
TEST(BmpRecognitionTest, ReadsTheFieldsAndRefusesWhatCannotStayInBounds) {
  // Captures bits by value, because the returned lambda is called after this one has ended. The
  // field is two bytes wide: 0x0101 stores 1 in both, and that row expects acceptance, so a
  // nonzero high byte does not cause a refusal.
  const auto setBitCount = [](uint32_t bits) {
    return [bits](std::vector<uint8_t>& f) { putLe(f, 28, bits, 2); };
  };
  // The pixel offset becomes the reported header size, so its accepted range has two edges, both
  // tested from either side: 53 is refused and 54 taken, 74 (the file size, leaving no pixels) is
  // taken and 75 refused.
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
         // Cutting to 54 bytes removes the colour table as well as the pixels, so the old offset
         // of 62 would lie past the end. The offset is moved to 54 to leave a bare header that is
         // still consistent.
         f.resize(54);
         putLe(f, 10, 54, 4);
       },
       true, 54, 10, 3},
  };
  const std::vector<uint8_t> base = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  // The rows for offsets 74 and 75 rely on this size: 62 bytes up to the pixels, then 3 rows of 4
  // bytes, each holding 10 pixels in 2 bytes and 2 bytes of padding.
  ASSERT_EQ(base.size(), 74u);
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that changes do not pile up from one row to the next.
    std::vector<uint8_t> file = base;
    c.change(file);
    const std::optional<ImageInfo> info = recognize(file);
    // Stops the test on a mismatch. After it, an empty result means an expected refusal, which the
    // next line skips, and the optional can be dereferenced below.
    ASSERT_EQ(info.has_value(), c.accepted);
    if (!info) continue;
    EXPECT_EQ(info->format, uint32_t{FormatBmp});
    EXPECT_EQ(info->headerSize, c.headerSize);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

// A top-down BMP stores its height as a negative number. Here -100 must come out as 2^32 - 100 =
// 4294967196, the same 32 bits read unsigned, and not as 100. The width of 33 is unaffected.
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
