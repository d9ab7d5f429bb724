// The format document, tested the way a stranger would use it: files that drel compresses are
// restored by a reader written from docs/FORMAT.md alone and the plain codecs, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "support/format_reader.h"
#include "support/glyph_lines.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"

namespace drel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// BMPs whose row padding and trailing bytes are not 0, at widths whose rows end inside a byte and
// whose padding is 1, 2 or 3 bytes, bottom-up and top-down; PBMs with comments and trailing bytes
// and a page of set type; every codec.
TEST(FormatDocument, AReaderOfTheDocumentRestoresEveryFileByteForByte) {
  struct Case {
    std::string name;
    Bytes image;
  };
  std::vector<Case> cases;
  for (const uint32_t width : {8u, 13u, 16u, 21u, 24u, 40u, 47u, 1u, 0u}) {
    for (const bool topDown : {false, true}) {
      for (const bool junk : {false, true}) {
        test::BmpOptions o;
        o.topDown = topDown;
        // At a width that is a multiple of 8 every bit comes back; at others the bits of padding
        // and trailing bytes that fall past the width in their chunk of the plane must be 0 (else
        // drel refuses the file), which bytes with only their top bit set keep at any width.
        const bool whole = width % 8 == 0;
        o.paddingByte = whole ? 0xA7 : 0x80;
        if (junk) o.trailing = whole ? Bytes{0x11, 0x22, 0x33, 0x44, 0x55} : Bytes{0x80, 0, 0x80};
        o.fillBit = 1;
        cases.push_back({"bmp " + std::to_string(width) + (topDown ? " top-down" : " bottom-up") +
                             (junk ? " trailing" : ""),
                         makeBmp(makeBitmap(width, 5, Pattern::Noise, width + 1), o)});
      }
    }
  }
  cases.push_back({"pbm 13x7 comments",
                   makePbm(makeBitmap(13, 7, Pattern::TextLike, 2), "P4\n# scan\n13  7 # x\n")});
  cases.push_back({"pbm 24x4 trailing",
                   concat(makePbm(makeBitmap(24, 4, Pattern::Noise, 3)), {'e', 'n', 'd', 0xFF})});
  cases.push_back({"pbm 13x4 trailing line feed",
                   concat(makePbm(makeBitmap(13, 4, Pattern::Noise, 4), {}, 1), {'\n'})});
  cases.push_back({"pbm 5x3 cut raster", Bytes{'P', '4', ' ', '5', ' ', '3', '\n', 0xF0}});
  cases.push_back({"pbm 0x0", Bytes{'P', '4', '\n', '0', ' ', '0', '\n'}});
  // Glyphs that -m places by reference.
  cases.push_back({"pbm 203x150 set type", makePbm(test::glyphLines(203, 150, 3))});

  for (const Case& c : cases) {
    for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
      for (const bool inverted : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name
                                        << (codec == Codec::Text     ? " -t"
                                            : codec == Codec::Mixing ? " -m"
                                                                     : "")
                                        << (inverted ? " -i" : ""));
        const Result packed = compress(c.image, {inverted, codec});
        ASSERT_EQ(packed.status, Status::Ok) << packed.reason;
        const test::format::Reading read = test::format::readDrel(packed.data);
        EXPECT_EQ(read.fault, "");
        EXPECT_TRUE(read.checked);
        EXPECT_EQ(read.image, test::zeroBitsPastWidth(c.image));
      }
    }
  }
}

}  // namespace
}  // namespace drel
