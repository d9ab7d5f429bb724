// Conversion steps: inversion, BMP row padding, unpacking and packing, each against the
// bit-by-bit oracles and with guard bytes behind every output.
#include "image/plane_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image/pixel_plane.h"
#include "reference_conversion.h"
#include "support/image_builder.h"
#include "support/plane_conversion_reference.h"

namespace drel {
namespace {

using test::packPixels;
using test::unpackPixels;

using test::referenceGather;
using test::referencePack;
using test::referenceUnpack;

constexpr uint8_t Guard = 0xEE;
constexpr size_t GuardBytes = 16;

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

bool guardIntact(const std::vector<uint8_t>& buffer, size_t from) {
  return std::all_of(buffer.begin() + static_cast<long>(from), buffer.end(),
                     [](uint8_t b) { return b == Guard; });
}

// Widths around every row length that matters: tiny, each W mod 8, a fax line, and widths near
// 2^32 (negative BMP widths) where a 32-bit W + 7 would wrap.
const std::vector<uint32_t>& testWidths() {
  static const std::vector<uint32_t> widths = [] {
    std::vector<uint32_t> w;
    for (uint32_t k = 0; k <= 70; ++k) w.push_back(k);
    for (uint32_t k : {100u, 1727u, 1728u, 2147483651u, 4294967289u, 4294967295u}) w.push_back(k);
    return w;
  }();
  return widths;
}

TEST(InvertBytesTest, ComplementsExactlyTheRange) {
  const struct {
    size_t begin, end;
    std::vector<uint8_t> expected;
  } cases[] = {
      {2, 5, {0x00, 0x0F, 0xFF, 0x0F, 0x5A, 0x5A, 0xFF}},
      {0, 7, {0xFF, 0xF0, 0xFF, 0x0F, 0x5A, 0xA5, 0x00}},
      {3, 3, {0x00, 0x0F, 0x00, 0xF0, 0xA5, 0x5A, 0xFF}},
      {5, 2, {0x00, 0x0F, 0x00, 0xF0, 0xA5, 0x5A, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end);
    std::vector<uint8_t> bytes = {0x00, 0x0F, 0x00, 0xF0, 0xA5, 0x5A, 0xFF};
    invertBytes(bytes.data(), c.begin, c.end);
    EXPECT_EQ(bytes, c.expected);
  }
}

TEST(UnpackPixelsTest, HandCheckedRows) {
  const struct {
    uint32_t width;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> plane;
  } cases[] = {
      // Width 10: two bytes a row, the second giving its top two bits.
      {10, {0xFF, 0xFF, 0x80, 0x7F}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // Width 3: one byte a row; the final incomplete group (none here) would give 8.
      {3, {0xA5, 0x5A, 0xFF}, {1, 0, 1, 0, 1, 0, 1, 1, 1}},
      // Width 10 with a trailing byte that does not complete a row: all 8 bits.
      {10, {0x00, 0x40, 0xC3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1}},
      // Width 0 and multiples of 8 keep every bit.
      {0, {0x81}, {1, 0, 0, 0, 0, 0, 0, 1}},
      {16, {0x01, 0x80}, {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<uint8_t> plane(c.plane.size());
    EXPECT_EQ(unpackPixels(c.bytes.data(), plane.data(), 0, c.bytes.size(), c.width),
              c.plane.size());
    EXPECT_EQ(plane, c.plane);
    std::vector<uint8_t> packed(c.bytes.size());
    EXPECT_EQ(packPixels(c.plane.data(), packed.data(), 0, c.plane.size(), c.width),
              c.bytes.size());
    // Packing gives the bytes back with the dropped bits 0.
    EXPECT_EQ(packed, referencePack(c.plane, c.width));
    EXPECT_EQ(referencePack(c.plane, c.width),
              test::expectedRoundTrip(c.bytes, false, 0, c.width, 0));
  }
}

TEST(UnpackPixelsTest, AgreesWithTheRowCounterForEveryWidthAndLength) {
  constexpr size_t Begin = 5;  // bytes before `begin` are neither read nor written
  for (const uint32_t width : testWidths()) {
    for (const size_t length : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 17u, 100u, 257u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << length << " bytes");
      const std::vector<uint8_t> stream =
          randomBytes(length, width * 31 + static_cast<uint32_t>(length));
      const std::vector<uint8_t> expected = referenceUnpack(stream, width);
      ASSERT_EQ(unpackedSizeOf(length, width), expected.size());
      ASSERT_EQ(packedSizeOf(expected.size(), width), length);

      std::vector<uint8_t> source(Begin, 0x77);
      source.insert(source.end(), stream.begin(), stream.end());
      std::vector<uint8_t> plane(Begin + expected.size() + GuardBytes, Guard);
      ASSERT_EQ(unpackPixels(source.data(), plane.data(), Begin, source.size(), width),
                Begin + expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plane.begin() + Begin));
      EXPECT_TRUE(
          std::all_of(plane.begin(), plane.begin() + Begin, [](uint8_t b) { return b == Guard; }));
      EXPECT_TRUE(guardIntact(plane, Begin + expected.size()));
    }
  }
}

TEST(PackPixelsTest, AgreesWithTheRowCounterOnAnyPlane) {
  constexpr size_t Begin = 3;
  for (const uint32_t width : testWidths()) {
    for (const size_t length : {0u, 1u, 7u, 8u, 9u, 10u, 11u, 63u, 64u, 65u, 300u}) {
      for (const bool fillOnes : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "width " << width << ", " << length << " plane bytes, fill " << fillOnes);
        // Any byte values: only the lowest bit counts. Lengths need not end on a byte or a row.
        const std::vector<uint8_t> pixels =
            randomBytes(length, width * 17 + static_cast<uint32_t>(length));
        const std::vector<uint8_t> expected = referencePack(pixels, width, fillOnes);
        ASSERT_EQ(packedSizeOf(length, width), expected.size());

        std::vector<uint8_t> plane(Begin, 0x77);
        plane.insert(plane.end(), pixels.begin(), pixels.end());
        std::vector<uint8_t> file(Begin + expected.size() + GuardBytes, Guard);
        ASSERT_EQ(packPixels(plane.data(), file.data(), Begin, plane.size(), width, fillOnes),
                  Begin + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + Begin));
        EXPECT_TRUE(
            std::all_of(file.begin(), file.begin() + Begin, [](uint8_t b) { return b == Guard; }));
        EXPECT_TRUE(guardIntact(file, Begin + expected.size()));
      }
    }
  }
}

// A BMP with its header fields set and `dataBytes` numbered bytes after bfOffBits.
std::vector<uint8_t> numberedBmp(uint32_t width, uint32_t offBits, size_t dataBytes) {
  std::vector<uint8_t> file(offBits + dataBytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
  file[0] = 'B';
  file[1] = 'M';
  test::putLe(file, 10, offBits, 4);
  test::putLe(file, 18, width, 4);
  return file;
}

TEST(RowPaddingTest, WidthTenExampleLaysOutRowsThenRestThenPadding) {
  // Width 10: R = 2, P = 2; three rows after a 62-byte header, 74 bytes in all. Row 3's padding
  // ends at the end of the file, so row 3 stays with its padding.
  const std::vector<uint8_t> file = numberedBmp(10, 62, 12);
  const auto at = [&](size_t i) { return file[62 + i]; };
  std::vector<uint8_t> expected(file.begin(), file.begin() + 62);
  for (const size_t i : {0u, 1u, 4u, 5u, 8u, 9u, 10u, 11u, 2u, 3u, 6u, 7u})
    expected.push_back(at(i));

  std::vector<uint8_t> work = file;
  work.resize(file.size() + GuardBytes, Guard);
  EXPECT_TRUE(gatherRowPadding(work.data(), file.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), work.begin()));
  EXPECT_TRUE(guardIntact(work, file.size()));

  EXPECT_TRUE(restoreRowPadding(work.data(), file.size()));
  EXPECT_TRUE(std::equal(file.begin(), file.end(), work.begin()));
  EXPECT_TRUE(guardIntact(work, file.size()));
}

TEST(RowPaddingTest, RowsOfWholeWordsMoveNothing) {
  for (uint32_t width = 25; width <= 32; ++width) {
    SCOPED_TRACE(width);
    const std::vector<uint8_t> file = numberedBmp(width, 62, 40);
    std::vector<uint8_t> work = file;
    EXPECT_FALSE(gatherRowPadding(work.data(), work.size()));
    EXPECT_EQ(work, file);
    EXPECT_FALSE(restoreRowPadding(work.data(), work.size()));
    EXPECT_EQ(work, file);
  }
}

// Every width 0..40 (each K = R mod 4) and every file length from the bare header to a few rows
// past it: files that end mid-row, on a row's pixels, on its padding, or with bytes after.
TEST(RowPaddingTest, GatherMatchesTheWorkBufferLayoutAndRestoreUndoesIt) {
  for (uint32_t width = 0; width <= 40; ++width) {
    const size_t rowAndPadding = (width + 7) / 8 + test::referencePadding(width);
    for (size_t dataBytes = 0; dataBytes <= 3 * rowAndPadding + 5; ++dataBytes) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << dataBytes << " data bytes");
      const std::vector<uint8_t> file = numberedBmp(width, 62, dataBytes);
      const std::vector<uint8_t> expected = referenceGather(file, 62, width);
      std::vector<uint8_t> work = file;
      work.resize(file.size() + GuardBytes, Guard);
      const bool moved = gatherRowPadding(work.data(), file.size());
      // Row 1 moves when it and its padding end before the end of the file.
      EXPECT_EQ(moved, test::referencePadding(width) != 0 && dataBytes > rowAndPadding);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), work.begin()));
      EXPECT_EQ(restoreRowPadding(work.data(), file.size()), moved);
      EXPECT_TRUE(std::equal(file.begin(), file.end(), work.begin()));
      EXPECT_TRUE(guardIntact(work, file.size()));
    }
  }
}

// Where each byte of the gathered file came from, for the same widths and lengths: the work
// buffer layout applied to the file positions themselves.
TEST(RowPaddingTest, GatheredPositionsTellWhereEachByteLay) {
  for (uint32_t width = 0; width <= 40; ++width) {
    const size_t rowAndPadding = (width + 7) / 8 + test::referencePadding(width);
    for (size_t dataBytes = 0; dataBytes <= 3 * rowAndPadding + 5; ++dataBytes) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << dataBytes << " data bytes");
      const std::vector<uint8_t> file = numberedBmp(width, 62, dataBytes);
      std::vector<size_t> positions(file.size());
      for (size_t k = 0; k < positions.size(); ++k) positions[k] = k;
      const std::vector<size_t> expected = referenceGather(positions, 62, width);
      const GatheredPositions gathered(file.data(), file.size());
      for (size_t k = 0; k < file.size(); ++k) {
        ASSERT_EQ(gathered.originalOf(k), expected[k]) << "position " << k;
      }
    }
  }
  const GatheredPositions unmoved;
  EXPECT_EQ(unmoved.originalOf(77), 77u);
}

TEST(RowPaddingTest, RestoreLeavesFilesItCannotTrustAlone) {
  std::vector<uint8_t> offBitsPastTheEnd = numberedBmp(10, 62, 38);
  test::putLe(offBitsPastTheEnd, 10, 200, 4);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"under 54 bytes", numberedBmp(10, 20, 33)},
      {"bfOffBits past the end", offBitsPastTheEnd},
      {"bfOffBits at the end", numberedBmp(10, 74, 0)},
      {"rows without padding", numberedBmp(32, 62, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> work = c.file;
    EXPECT_FALSE(restoreRowPadding(work.data(), work.size()));
    EXPECT_EQ(work, c.file);
  }
}

// Decoded headers can hold anything. Whatever biWidth and bfOffBits say, restoring only
// rearranges the file's own bytes and never touches a byte outside it.
TEST(RowPaddingTest, RestoreOnArbitraryHeadersStaysInsideTheFile) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t size = rng() % 160;
    std::vector<uint8_t> work = randomBytes(size, static_cast<uint32_t>(round));
    if (size >= 22) {
      const uint32_t widths[] = {static_cast<uint32_t>(rng() % 64),
                                 static_cast<uint32_t>(0xFFFFFFFFu - rng() % 16),
                                 static_cast<uint32_t>(rng())};
      test::putLe(work, 18, widths[rng() % 3], 4);
      test::putLe(work, 10, static_cast<uint32_t>(rng() % (size + 8)), 4);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
    std::vector<uint8_t> sortedBefore = work;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    work.resize(size + GuardBytes, Guard);
    restoreRowPadding(work.data(), size);
    EXPECT_TRUE(guardIntact(work, size));
    work.resize(size);
    std::sort(work.begin(), work.end());
    EXPECT_EQ(work, sortedBefore);
  }
}

}  // namespace
}  // namespace drel
