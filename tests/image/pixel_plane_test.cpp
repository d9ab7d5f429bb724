// The image layer's steps end to end: files from the image builder are prepared in place into
// their packed plane, whose pixels are what a codec codes, and packed planes are finished in
// place into files. Each plane is checked against the bit-by-bit oracles and against the
// conversion through a plane of one byte per pixel that came before, each file coming back
// against the rule for dropped bits (they come back 0, in either format, with -i or without),
// and the check for loss against an independent reader's idea of which bits need not come back.
#include "image/pixel_plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/plane_steps.h"
#include "reference_conversion.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/plane_conversion_reference.h"

namespace drel {
namespace {

using test::packPixels;
using test::unpackPixels;

using test::Bitmap;
using test::BmpOptions;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;

constexpr Pattern Patterns[] = {Pattern::Noise, Pattern::TextLike, Pattern::Checkerboard,
                                Pattern::Full, Pattern::Blank};

PlaneShape shapeOf(const ImageInfo& info, size_t fileSize) {
  return {info.headerSize, info.width,
          static_cast<uint32_t>(planeSizeOf(info, static_cast<uint32_t>(fileSize)))};
}

// The plane a codec codes of the file in `scratch`: the file prepared in place (it is left
// so), its pixels unpacked one byte each.
ByteBuffer planeOf(ByteBuffer& scratch, const ImageInfo& info, bool inverted) {
  prepareImage(scratch, info, inverted);
  const PlaneShape shape = shapeOf(info, scratch.size());
  const size_t header = std::min<size_t>(shape.headerSize, scratch.size());
  ByteBuffer plane(shape.planeSize);
  std::copy(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(header), plane.begin());
  EXPECT_EQ(unpackPixels(scratch.data(), plane.data(), header, scratch.size(), info.width),
            plane.size());
  return plane;
}

// The file given back for a decoded plane: its pixels packed as a decoder leaves them, the bits
// that are no pixels 0, then finished in place.
ByteBuffer imageOf(const uint8_t* plane, uint32_t planeSize, uint32_t format, uint32_t headerSize,
                   uint32_t width, bool inverted) {
  const uint32_t header = std::min(headerSize, planeSize);
  ByteBuffer packed(header + packedSizeOf(planeSize - header, width));
  std::copy(plane, plane + header, packed.begin());
  EXPECT_EQ(packPixels(plane, packed.data(), header, planeSize, width), packed.size());
  finishImage(packed, {headerSize, width, planeSize}, format, inverted);
  return packed;
}

// The loss that compression finds in `file` from its prepared plane alone; it must be what a
// comparison of the file with `back`, the file that comes back, finds.
ImageLoss lossOf(const std::vector<uint8_t>& file, const std::vector<uint8_t>& back,
                 const ImageInfo& info, bool inverted) {
  ByteBuffer prepared = file;
  prepareImage(prepared, info, inverted);
  const ImageLoss loss = lossOfPrepared(prepared, info, inverted);
  EXPECT_EQ(loss, test::referenceLossOf(file, back, info));
  return loss;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The plane the designed steps give: -i inversion, BMP padding gathered, PBM inversion,
// then the row counter over everything after the header.
std::vector<uint8_t> referencePlane(const std::vector<uint8_t>& file, const ImageInfo& info,
                                    bool inverted) {
  const bool bmp = info.format == FormatBmp;
  std::vector<uint8_t> stream =
      bmp ? test::referenceGather(file, info.headerSize, info.width) : file;
  const std::vector<uint8_t> header(stream.begin(), stream.begin() + info.headerSize);
  stream.erase(stream.begin(), stream.begin() + info.headerSize);
  if (inverted != !bmp) {
    for (uint8_t& b : stream) b = static_cast<uint8_t>(~b);
  }
  return concat(header, test::referenceUnpack(stream, info.width));
}

// What the check for loss must find, judged by the independent reader: nothing when the file
// comes back but for the bits past the width in the image rows; otherwise where the first
// other difference lies.
ImageLoss expectedLoss(const std::vector<uint8_t>& file, const std::vector<uint8_t>& back) {
  const std::optional<test::ImageRowsRead> rows = test::readImageRows(file);
  EXPECT_TRUE(rows.has_value());
  if (!rows) return ImageLoss::Elsewhere;
  const std::vector<uint8_t> wanted = test::zeroBitsPastWidth(file, *rows);
  if (back == wanted) return ImageLoss::None;
  const auto first = static_cast<uint64_t>(
      std::mismatch(wanted.begin(), wanted.end(), back.begin()).first - wanted.begin());
  EXPECT_GE(first, rows->dataStart) << "header bytes always come back";
  if (first >= rows->dataStart + rows->rows * rows->stride) return ImageLoss::AfterImage;
  EXPECT_GE((first - rows->dataStart) % rows->stride, rows->rowBytes) << "pixels always come back";
  return ImageLoss::RowPadding;
}

// Compresses and decompresses `file` through the image layer and checks every step. With
// `bitmap`, the file holds all its rows right after the header, and the plane must start with
// those pixels: the file's bits, inverted for a PBM, and once more with -i.
void checkRoundTrip(const std::vector<uint8_t>& file, bool inverted,
                    const Bitmap* bitmap = nullptr) {
  const std::optional<ImageInfo> info =
      recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
  ASSERT_TRUE(info.has_value());
  const bool bmp = info->format == FormatBmp;
  const uint64_t planeSize = planeSizeOf(*info, static_cast<uint32_t>(file.size()));

  ByteBuffer scratch = file;
  const ByteBuffer plane = planeOf(scratch, *info, inverted);
  ASSERT_EQ(plane.size(), planeSize);
  ASSERT_EQ(plane, referencePlane(file, *info, inverted));

  if (bitmap != nullptr) {
    const uint8_t flip = static_cast<uint8_t>(inverted != !bmp);
    const uint8_t* pixels = plane.data() + info->headerSize;
    for (size_t k = 0; k < bitmap->pixels.size(); ++k) {
      ASSERT_EQ(pixels[k], bitmap->pixels[k] ^ flip) << "pixel " << k;
    }
  }

  const ByteBuffer back = imageOf(plane.data(), static_cast<uint32_t>(plane.size()), info->format,
                                  info->headerSize, info->width, inverted);
  EXPECT_EQ(back, test::expectedRoundTrip(file, bmp, info->headerSize, info->width, 0));
  EXPECT_EQ(lossOf(file, back, *info, inverted), expectedLoss(file, back));
}

uint32_t draw(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(PixelPlaneTest, WidthTenBmpGivesPlaneOf122) {
  // Width 10 (R = 2, P = 2), height 3, bfOffBits 62, 74 bytes. The stream is six groups of two
  // bytes, each 10 pixels: rows 1 to 3, then row 3's padding, then rows 1 and 2's padding.
  for (const uint8_t padding : {uint8_t{0x00}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int{padding});
    const Bitmap bitmap = makeBitmap(10, 3, Pattern::Noise);
    BmpOptions options;
    options.paddingByte = padding;
    const std::vector<uint8_t> file = makeBmp(bitmap, options);
    ASSERT_EQ(file.size(), 74u);
    const ImageInfo info{FormatBmp, 62, 10, 3};
    EXPECT_EQ(planeSizeOf(info, 74), 122u);

    ByteBuffer scratch = file;
    const ByteBuffer plane = planeOf(scratch, info, false);
    ASSERT_EQ(plane.size(), 122u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 62, plane.begin()));
    EXPECT_TRUE(std::equal(bitmap.pixels.begin(), bitmap.pixels.end(), plane.begin() + 62));
    EXPECT_TRUE(std::all_of(plane.begin() + 92, plane.end(),
                            [&](uint8_t p) { return p == (padding & 1); }));
    checkRoundTrip(file, false, &bitmap);
    checkRoundTrip(file, true, &bitmap);
  }
}

// Small files written out by hand, with their planes, checked in both directions.
TEST(PixelPlaneTest, HandCheckedPlanes) {
  const std::string pbmHeader = "P4\n# drel test\n8 2\n";
  const std::vector<uint8_t> pbm = concat({pbmHeader.begin(), pbmHeader.end()}, {0xF0, 0x0F});
  std::vector<uint8_t> bmp = makeBmp(makeBitmap(4, 2, Pattern::Blank));
  bmp[62] = 0xA0;  // row 1: 1010, then 3 padding bytes
  bmp[66] = 0x50;  // row 2: 0101, its padding ends the file so it stays in place
  const std::vector<uint8_t> bmpPixels = {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    const std::vector<uint8_t>& file;
    ImageInfo info;
    bool inverted;
    std::vector<uint8_t> pixels;
  } cases[] = {
      // A PBM's ink (1) becomes 0 in the plane; -i inverts once more.
      {"PBM", pbm, {FormatPbm, 19, 8, 2}, false, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {"PBM -i",
       pbm,
       {FormatPbm, 19, 8, 2},
       true,
       {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"BMP", bmp, {FormatBmp, 62, 4, 2}, false, bmpPixels},
      {"BMP -i",
       bmp,
       {FormatBmp, 62, 4, 2},
       true,
       [&] {
         std::vector<uint8_t> p = bmpPixels;
         for (uint8_t& v : p) v ^= 1;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ImageInfo> info =
        recognizeImage(c.file.data(), static_cast<uint32_t>(c.file.size()));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->headerSize, c.info.headerSize);
    const std::vector<uint8_t> header(c.file.begin(), c.file.begin() + c.info.headerSize);
    const std::vector<uint8_t> plane = concat(header, c.pixels);

    ByteBuffer scratch = c.file;
    EXPECT_EQ(planeOf(scratch, c.info, c.inverted), plane);
    // The dropped bits of this BMP (width 4) are 0, and they come back 0 with -i too.
    EXPECT_EQ(imageOf(plane.data(), static_cast<uint32_t>(plane.size()), c.info.format,
                      c.info.headerSize, c.info.width, c.inverted),
              c.file);
  }
}

TEST(PixelPlaneTest, HeaderBytesAreNeverInverted) {
  const Bitmap bitmap = makeBitmap(12, 5, Pattern::TextLike);
  for (const std::vector<uint8_t>& file : {makeBmp(bitmap), makePbm(bitmap)}) {
    for (const bool inverted : {false, true}) {
      const std::optional<ImageInfo> info =
          recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
      ASSERT_TRUE(info.has_value());
      SCOPED_TRACE(testing::Message() << "format " << info->format << ", -i " << inverted);
      ByteBuffer scratch = file;
      const ByteBuffer plane = planeOf(scratch, *info, inverted);
      EXPECT_TRUE(std::equal(file.begin(), file.begin() + info->headerSize, plane.begin()));
      checkRoundTrip(file, inverted, &bitmap);
    }
  }
}

TEST(PixelPlaneTest, HeaderFillingTheWholeFileGivesAHeaderOnlyPlane) {
  const std::string pbmHeader = "P4\n# no pixels here\n5 5\n";
  const std::vector<uint8_t> files[] = {
      makeBmp(makeBitmap(10, 0, Pattern::Blank)),
      {pbmHeader.begin(), pbmHeader.end()},
  };
  for (const std::vector<uint8_t>& file : files) {
    for (const bool inverted : {false, true}) {
      const std::optional<ImageInfo> info =
          recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
      ASSERT_TRUE(info.has_value());
      SCOPED_TRACE(testing::Message() << "format " << info->format << ", -i " << inverted);
      ASSERT_EQ(info->headerSize, file.size());
      EXPECT_EQ(planeSizeOf(*info, static_cast<uint32_t>(file.size())), file.size());
      ByteBuffer scratch = file;
      const ByteBuffer plane = planeOf(scratch, *info, inverted);
      EXPECT_EQ(plane, file);
      EXPECT_EQ(imageOf(plane.data(), static_cast<uint32_t>(plane.size()), info->format,
                        info->headerSize, info->width, inverted),
                file);
    }
  }
}

// The bits beyond the width come back 0, whatever the format and -i; a file whose bits beyond
// the width (and BMP padding) are 0 comes back exact, one with 1s there comes back with them
// cleared. Width 13 drops bits; width 16 drops none, so there every file comes back exact.
TEST(PixelPlaneTest, DroppedBitsComeBackZero) {
  for (const bool bmp : {false, true}) {
    for (const bool inverted : {false, true}) {
      for (const uint8_t fill : {uint8_t{0}, uint8_t{1}}) {
        for (const uint32_t width : {13u, 16u}) {
          SCOPED_TRACE(testing::Message() << (bmp ? "BMP" : "PBM") << ", -i " << inverted
                                          << ", fill " << int{fill} << ", width " << width);
          const Bitmap bitmap = makeBitmap(width, 6, Pattern::Noise, width);
          BmpOptions options;
          options.fillBit = fill;
          const std::vector<uint8_t> file =
              bmp ? makeBmp(bitmap, options) : makePbm(bitmap, {}, fill);
          const std::optional<ImageInfo> info =
              recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
          ASSERT_TRUE(info.has_value());
          ByteBuffer scratch = file;
          const ByteBuffer plane = planeOf(scratch, *info, inverted);
          const ByteBuffer back = imageOf(plane.data(), static_cast<uint32_t>(plane.size()),
                                          info->format, info->headerSize, width, inverted);
          EXPECT_EQ(back == file, fill == 0 || width % 8 == 0);
          const std::vector<uint8_t> zeroFilled = bmp ? makeBmp(bitmap) : makePbm(bitmap, {}, 0);
          EXPECT_EQ(back, zeroFilled);
          EXPECT_EQ(lossOf(file, back, *info, inverted), ImageLoss::None);
          checkRoundTrip(file, inverted, &bitmap);
        }
      }
    }
  }
}

// Compression refuses exactly the files that would not come back: with a width that is not a
// multiple of 8, bits that are not 0 where a row's worth of data ends outside the image rows.
TEST(PixelPlaneTest, LossIsFoundWhereTheImageEnds) {
  const Bitmap odd = makeBitmap(13, 4, Pattern::Noise, 2);   // R = 2, P = 2
  const Bitmap even = makeBitmap(16, 4, Pattern::Noise, 2);  // R = 2, P = 2
  const auto bmpWith = [](const Bitmap& b, uint8_t padding, std::vector<uint8_t> trailing) {
    BmpOptions options;
    options.paddingByte = padding;
    options.trailing = std::move(trailing);
    return makeBmp(b, options);
  };
  const auto second = makePbm(odd);  // a second image after the first, as pdftoppm writes
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    ImageLoss loss;
  } cases[] = {
      {"pbm, one stray byte (less than a row)", concat(makePbm(odd), {0xFF}), ImageLoss::None},
      {"pbm, a row's worth ending in 0 bits", concat(makePbm(odd), {0xFF, 0xF8}), ImageLoss::None},
      {"pbm, a row's worth ending in 1 bits", concat(makePbm(odd), {0x00, 0x01}),
       ImageLoss::AfterImage},
      {"pbm, a second image", concat(makePbm(odd), second), ImageLoss::AfterImage},
      {"pbm, even width, a second image", concat(makePbm(even), makePbm(even)), ImageLoss::None},
      {"pbm, a trailing comment", concat(makePbm(odd), {'#', ' ', 'b', 'y', ' ', 'h', 'a', 'n'}),
       ImageLoss::AfterImage},
      {"bmp, zero padding", bmpWith(odd, 0x00, {}), ImageLoss::None},
      {"bmp, padding of 1 bits", bmpWith(odd, 0xFF, {}), ImageLoss::RowPadding},
      {"bmp, padding with only high bits", bmpWith(odd, 0xF8, {}), ImageLoss::None},
      {"bmp, even width, padding of 1 bits", bmpWith(even, 0xFF, {}), ImageLoss::None},
      {"bmp, bytes appended", bmpWith(odd, 0x00, {'j', 'u', 'n', 'k', '!'}), ImageLoss::AfterImage},
      {"bmp, even width, bytes appended", bmpWith(even, 0x00, {'j', 'u', 'n', 'k', '!'}),
       ImageLoss::None},
  };
  for (const auto& c : cases) {
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", -i " << inverted);
      const std::optional<ImageInfo> info =
          recognizeImage(c.file.data(), static_cast<uint32_t>(c.file.size()));
      ASSERT_TRUE(info.has_value());
      ByteBuffer scratch = c.file;
      const ByteBuffer plane = planeOf(scratch, *info, inverted);
      const ByteBuffer back = imageOf(plane.data(), static_cast<uint32_t>(plane.size()),
                                      info->format, info->headerSize, info->width, inverted);
      EXPECT_EQ(lossOf(c.file, back, *info, inverted), c.loss);
      checkRoundTrip(c.file, inverted);
    }
  }
}

// Every K = R mod 4 and every W mod 8, with -i and without, bottom-up and top-down, with
// bytes after the image, cut off inside the last row, and with padding and fill bits of any
// value.
TEST(PixelPlaneTest, BmpRoundTrips) {
  std::vector<uint32_t> widths;
  for (uint32_t w = 0; w <= 40; ++w) widths.push_back(w);
  for (const uint32_t w : {47u, 63u, 64u, 65u, 100u, 1727u}) widths.push_back(w);
  std::mt19937 rng(11);
  for (const uint32_t width : widths) {
    for (const uint32_t height : {0u, 1u, 2u, 3u, 7u}) {
      const Bitmap bitmap = makeBitmap(width, height, Patterns[(width + height) % 5], width);
      const uint32_t stride = ((width + 7) / 8 + 3) & ~3u;
      for (int variant = 0; variant < 5; ++variant) {
        BmpOptions options;
        options.topDown = variant == 1;
        options.paddingByte = static_cast<uint8_t>(draw(rng));
        options.fillBit = static_cast<uint8_t>(draw(rng) & 1);
        if (variant == 2) options.trailing = randomBytes(1 + draw(rng) % 9, width);
        if (variant == 3) options.colourTableEntries = 0;
        std::vector<uint8_t> file = makeBmp(bitmap, options);
        const bool cut = variant == 4 && height > 0 && stride > 1;
        if (cut) file.resize(file.size() - 1 - draw(rng) % (stride - 1));
        for (const bool inverted : {false, true}) {
          SCOPED_TRACE(testing::Message() << "width " << width << ", height " << height
                                          << ", variant " << variant << ", -i " << inverted);
          checkRoundTrip(file, inverted, cut ? nullptr : &bitmap);
        }
      }
    }
  }
}

// Canonical and hand-written headers; the CR before the LF closes the header, so the LF is
// coded as the first data byte and the rows follow one byte later.
TEST(PixelPlaneTest, PbmRoundTrips) {
  const struct {
    const char* name;
    std::string (*header)(uint32_t w, uint32_t h);
    bool rowsRightAfterHeader;
  } headers[] = {
      {"canonical",
       [](uint32_t w, uint32_t h) {
         return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
       },
       true},
      {"comment and two spaces",
       [](uint32_t w, uint32_t h) {
         return "P4\n# drel\n" + std::to_string(w) + "  " + std::to_string(h) + "\n";
       },
       true},
      {"leading zero, comment between",
       [](uint32_t w, uint32_t h) {
         return "P4\n0" + std::to_string(w) + "\n#c\n" + std::to_string(h) + "\n";
       },
       true},
      {"CR LF",
       [](uint32_t w, uint32_t h) {
         return "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\r\n";
       },
       false},
  };
  std::vector<uint32_t> widths;
  for (uint32_t w = 0; w <= 40; ++w) widths.push_back(w);
  for (const uint32_t w : {63u, 64u, 65u, 1727u}) widths.push_back(w);
  std::mt19937 rng(5);
  for (const auto& h : headers) {
    for (const uint32_t width : widths) {
      for (const uint32_t height : {0u, 1u, 2u, 5u}) {
        const Bitmap bitmap = makeBitmap(width, height, Patterns[(width + height) % 5], height);
        for (int variant = 0; variant < 3; ++variant) {
          std::vector<uint8_t> file =
              makePbm(bitmap, h.header(width, height), static_cast<uint8_t>(draw(rng) & 1));
          const size_t dataBytes = size_t{(width + 7) / 8} * height;
          bool rowsWhole = h.rowsRightAfterHeader;
          if (variant == 1) file = concat(file, randomBytes(1 + draw(rng) % 9, width));
          if (variant == 2 && dataBytes > 1) {
            file.resize(file.size() - 1 - draw(rng) % (dataBytes - 1));
            rowsWhole = false;
          }
          if (file.size() < 16) file.resize(16, 0x5A);  // bytes after the image reach the floor
          for (const bool inverted : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << h.name << ", width " << width << ", height " << height << ", variant "
                         << variant << ", -i " << inverted);
            checkRoundTrip(file, inverted, rowsWhole ? &bitmap : nullptr);
          }
        }
      }
    }
  }
}

TEST(PixelPlaneTest, FaxWidthRoundTrips) {
  const Bitmap bitmap = makeBitmap(1728, 120, Pattern::TextLike, 3);
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    checkRoundTrip(makePbm(bitmap), inverted, &bitmap);
    checkRoundTrip(makeBmp(bitmap), inverted, &bitmap);
  }
}

// biWidth near 2^32 (negative widths, read unsigned): R = (W + 7) / 8 is about 2^29, larger
// than any test file, so no row is complete and every byte gives 8 pixels.
TEST(PixelPlaneTest, HugeBmpWidthsStayInBounds) {
  const std::vector<uint8_t> base = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  for (const uint32_t width : {0xFFFFFFF9u, 0xFFFFFFFFu, 0x80000001u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> file = base;
    test::putLe(file, 18, width, 4);
    const ImageInfo info{FormatBmp, 62, width, 3};
    EXPECT_EQ(planeSizeOf(info, 74), 62u + 8 * 12);
    for (const bool inverted : {false, true}) {
      checkRoundTrip(file, inverted);
      ByteBuffer scratch = file;
      const ByteBuffer plane = planeOf(scratch, info, inverted);
      EXPECT_EQ(imageOf(plane.data(), static_cast<uint32_t>(plane.size()), FormatBmp, 62, width,
                        inverted),
                file);
    }
  }
}

// A damaged payload can decode to any plane. The file made from it has exactly the packed
// size, a PBM's bytes are the packed pixels, and (under ASan) nothing is read or written
// outside the buffers, whatever the header bytes hold.
TEST(PixelPlaneTest, FinishingAcceptsAnyPlane) {
  std::mt19937 rng(3);
  const uint32_t widths[] = {0, 1, 3, 8, 10, 13, 31, 33, 64, 100, 0xFFFFFFF9u};
  for (int round = 0; round < 3000; ++round) {
    const uint32_t planeSize = draw(rng) % 300;
    const uint32_t headerSize = planeSize == 0 ? 0 : draw(rng) % (planeSize + 1);
    const uint32_t width = widths[draw(rng) % std::size(widths)];
    const uint32_t format = draw(rng) % 2 == 0 ? FormatBmp : FormatPbm;
    const bool inverted = draw(rng) % 2 == 0;
    std::vector<uint8_t> plane = randomBytes(planeSize, static_cast<uint32_t>(round));
    if (planeSize >= 54 && draw(rng) % 2 == 0) {
      // A plausible BMP header: a small width and a pixel offset near the header's end.
      test::putLe(plane, 18, draw(rng) % 70, 4);
      test::putLe(plane, 10, static_cast<uint32_t>(headerSize + draw(rng) % 8 - 4), 4);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ": N " << planeSize << ", hs "
                                    << headerSize << ", width " << width << ", format " << format);
    const ByteBuffer file = imageOf(plane.data(), planeSize, format, headerSize, width, inverted);
    const std::vector<uint8_t> pixels(plane.begin() + headerSize, plane.end());
    // Packed with the bits after each row's end set so that the inversion leaves them 0.
    std::vector<uint8_t> packed =
        test::referencePack(pixels, width, format == FormatPbm && !inverted);
    ASSERT_EQ(file.size(), headerSize + packed.size());
    ASSERT_LE(file.size(), planeSize);
    if (format == FormatPbm) {
      if (!inverted) {
        for (uint8_t& b : packed) b = static_cast<uint8_t>(~b);
      }
      EXPECT_EQ(file, concat({plane.begin(), plane.begin() + headerSize}, packed));
    }
  }
}

// Only a damaged payload can give a header whose bfOffBits lies past the rebuilt file; the
// padding is then left where it is, and the file is the header and the packed pixels.
TEST(PixelPlaneTest, PaddingStaysPutWhenBfOffBitsLiesPastTheFile) {
  const std::vector<uint8_t> file = makeBmp(makeBitmap(10, 3, Pattern::Noise));
  const ImageInfo info{FormatBmp, 62, 10, 3};
  ByteBuffer scratch = file;
  const ByteBuffer plane = planeOf(scratch, info, false);
  ASSERT_EQ(plane.size(), 122u);
  EXPECT_EQ(imageOf(plane.data(), 122, FormatBmp, 62, 10, false), file);

  for (const uint32_t offBits : {74u, 75u, 1000u}) {
    SCOPED_TRACE(offBits);
    ByteBuffer damaged = plane;
    test::putLe(damaged, 10, offBits, 4);
    const std::vector<uint8_t> pixels(damaged.begin() + 62, damaged.end());
    const std::vector<uint8_t> expected =
        concat({damaged.begin(), damaged.begin() + 62}, test::referencePack(pixels, 10));
    EXPECT_EQ(imageOf(damaged.data(), 122, FormatBmp, 62, 10, false), expected);
  }
}

// Files of every kind that the image layer meets: widths 1 to 17, 65 and multiples of 8, bits
// past the width of either value, garbage in BMP padding, top-down BMPs, bytes after the image,
// a second image, files shorter than their header says. Each is prepared in place, finished in
// place, and prepared again (as compression does around its check for loss), and must give
// exactly the plane and the file of the byte-per-pixel conversion.
TEST(PackedImageTest, InPlaceStepsMatchTheBytePlaneConversion) {
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (const uint32_t w : {24u, 64u, 65u, 1728u}) widths.push_back(w);
  std::mt19937 rng(17);
  struct FileCase {
    std::string name;
    std::vector<uint8_t> file;
  };
  std::vector<FileCase> files;
  for (const uint32_t width : widths) {
    const Bitmap bitmap = makeBitmap(width, 5, Patterns[width % 5], width);
    const uint32_t rowBytes = (width + 7) / 8;
    const std::vector<uint8_t> pbm = makePbm(bitmap);
    files.push_back({"pbm", pbm});
    files.push_back({"pbm, 1 bits past the width", makePbm(bitmap, {}, 1)});
    files.push_back(
        {"pbm, bytes after", concat(pbm, randomBytes(1 + draw(rng) % (3 * rowBytes), width))});
    files.push_back({"pbm, a second image", concat(pbm, pbm)});
    files.push_back({"pbm, cut short", {pbm.begin(), pbm.end() - 1 - draw(rng) % rowBytes}});
    for (int variant = 0; variant < 6; ++variant) {
      BmpOptions options;
      std::string name = "bmp";
      if (variant == 1) {
        options.paddingByte = static_cast<uint8_t>(draw(rng) | 1);
        options.fillBit = 1;
        name += ", garbage in padding and past the width";
      }
      if (variant == 2) {
        options.topDown = true;
        options.paddingByte = static_cast<uint8_t>(draw(rng));
        name += ", top-down";
      }
      if (variant == 3) {
        options.trailing = randomBytes(1 + draw(rng) % 11, width + 1);
        name += ", bytes after";
      }
      if (variant == 4) {
        options.colourTableEntries = 0;
        name += ", no colour table";
      }
      std::vector<uint8_t> file = makeBmp(bitmap, options);
      if (variant == 5) {
        file.resize(file.size() - 1 - draw(rng) % (4 * rowBytes));
        name += ", cut short";
      }
      files.push_back({name, file});
    }
  }
  for (const FileCase& c : files) {
    const std::optional<ImageInfo> info =
        recognizeImage(c.file.data(), static_cast<uint32_t>(c.file.size()));
    ASSERT_TRUE(info.has_value()) << c.name;
    const PlaneShape shape = shapeOf(*info, c.file.size());
    for (const bool inverted : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", width " << info->width << ", -i " << inverted);
      ByteBuffer scratch = c.file;
      const ByteBuffer plane = test::referenceImageToPlane(scratch, *info, inverted);
      const ByteBuffer back =
          test::referencePlaneToImage(plane, info->format, info->headerSize, info->width, inverted);

      ByteBuffer packed = c.file;
      prepareImage(packed, *info, inverted);
      ASSERT_EQ(packedSizeOf(shape.planeSize - shape.headerSize, shape.width) + shape.headerSize,
                c.file.size());
      ByteBuffer unpacked = c.file;
      EXPECT_EQ(planeOf(unpacked, *info, inverted), plane);
      EXPECT_EQ(unpacked, packed);

      ByteBuffer finished = packed;
      finishImage(finished, shape, info->format, inverted);
      EXPECT_EQ(finished, back);
      EXPECT_EQ(lossOf(c.file, finished, *info, inverted), expectedLoss(c.file, finished));

      ByteBuffer again = finished;
      EXPECT_EQ(planeOf(again, *info, inverted), plane);
    }
  }
}

// A damaged payload can decode to any plane and any header. Packed as a decoder writes it (the
// bits that are no pixels 0) or with those bits 1, it is finished into exactly the file that the
// byte-per-pixel conversion made of the plane, and (under ASan) nothing outside it is touched.
TEST(PackedImageTest, FinishingAnyPackedPlaneMatchesTheBytePlaneConversion) {
  std::mt19937 rng(23);
  const uint32_t widths[] = {0,  1,  3,  7,  8,  9,   10,  13,          16,
                             17, 31, 33, 64, 65, 100, 128, 0xFFFFFFF9u, 0x80000001u};
  for (int round = 0; round < 4000; ++round) {
    const uint32_t planeSize = draw(rng) % 400;
    const uint32_t headerSize = draw(rng) % (planeSize + 20);
    const uint32_t width = widths[draw(rng) % std::size(widths)];
    const uint32_t format = draw(rng) % 2 == 0 ? FormatBmp : FormatPbm;
    const bool inverted = draw(rng) % 2 == 0;
    std::vector<uint8_t> plane = randomBytes(planeSize, static_cast<uint32_t>(round) + 100);
    if (planeSize >= 54 && draw(rng) % 2 == 0) {
      test::putLe(plane, 18, draw(rng) % 70, 4);
      test::putLe(plane, 10,
                  static_cast<uint32_t>(std::min(headerSize, planeSize) + draw(rng) % 8 - 4), 4);
    }
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": N " << planeSize << ", hs " << headerSize << ", width "
                 << width << ", format " << format << ", -i " << inverted);
    const ByteBuffer expected =
        test::referencePlaneToImage(plane, format, headerSize, width, inverted);
    const PlaneShape shape{headerSize, width, planeSize};
    const uint32_t header = std::min(headerSize, planeSize);
    for (const bool dirty : {false, true}) {
      ByteBuffer packed(header + packedSizeOf(planeSize - header, width));
      ASSERT_EQ(packed.size(), expected.size());
      std::copy(plane.begin(), plane.begin() + header, packed.begin());
      packPixels(plane.data(), packed.data(), header, planeSize, width, dirty);
      const uint64_t pixels = planeSize - header;
      const uint64_t tail = width % 8 == 0 ? pixels : pixels % width;
      if (dirty && tail % 8 != 0) packed.back() |= static_cast<uint8_t>(0xFFu >> (tail % 8));
      finishImage(packed, shape, format, inverted);
      EXPECT_EQ(packed, expected) << "dirty " << dirty;
    }
  }
}

}  // namespace
}  // namespace drel
