// Hostile files through the whole program in this process: every truncation and every single-bit
// flip of small valid files, and header fields at their extremes. Each run must end with a
// documented refusal (its exact message and code, nothing written, the input unchanged) or
// succeed with a bounded result: a compressed file that decompresses to the input byte for byte
// (but for the bits past the width, which come back 0, as an independent reader finds them), or
// a restored image no larger than the plane it came from, and exactly the original image when
// the file carries its checksum. The sanitizer builds turn any stray access on these paths into
// a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/driver.h"
#include "codec_default/default_codec.h"
#include "codec_mixing/mixing_codec.h"
#include "codec_text/text_codec.h"
#include "common/byte_order.h"
#include "image/pixel_plane.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/scratch_folder.h"

namespace drel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makeBmp;
using test::makePbm;
using test::Pattern;
using namespace test::texts;

// What a case may end with. The "Or" kinds are for damage whose effect depends on the value a
// field takes: it must still be one of the two.
enum class Expect {
  Success,
  WrongInput,  // refused from the header and the length, before anything is decoded
  Damaged,     // refused after decoding: the restored image does not match the checksum
  NotDrel,
  Unsupported,
  SuccessOrWrong,  // success, or refused either way
  SuccessOrDamaged,
  SuccessOrUnsupported
};

struct RunResult {
  int exitCode = -1;
  std::string out;
};

class HostileTest : public test::ScratchFolderTest {
 protected:
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // The driver in this process, its standard output caught in a temporary file.
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "drel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    if (capture == nullptr || saved < 0 || dup2(fileno(capture), STDOUT_FILENO) < 0) return {};
    RunResult result;
    result.exitCode = runDriver(static_cast<int>(argv.size() - 1), argv.data());
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) result.out.push_back(static_cast<char>(c));
    std::fclose(capture);
    return result;
  }

  // A refusal prints its message alone, before anything about the file, and writes nothing.
  void expectRefusal(const RunResult& r, std::string_view message, int exitCode,
                     const std::string& input, const Bytes& content) const {
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(entries(), std::set<std::string>{input});
    EXPECT_EQ(get(input), content);
  }

  // Compresses `image` (any bytes) with `switches`. On success the .drel must decompress to a
  // file of the input's size with the same pixels: byte for byte when no bits can be dropped.
  void checkCompression(const Bytes& image, const std::vector<std::string>& switches,
                        Expect expect) const {
    put("in.bin", image);
    std::vector<std::string> args = {"e", path("in.bin"), path("out.drel")};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = run(args);
    const bool refused = r.exitCode != 0;
    if (expect == Expect::SuccessOrUnsupported)
      expect = refused ? Expect::Unsupported : Expect::Success;
    if (expect == Expect::Unsupported) {
      expectRefusal(r, Unsupported, 2, "in.bin", image);
    } else {
      ASSERT_EQ(expect, Expect::Success);
      ASSERT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(entries(), (std::set<std::string>{"in.bin", "out.drel"}));
      EXPECT_EQ(get("in.bin"), image);
      const RunResult back = run({"d", path("out.drel"), path("back.bin")});
      ASSERT_EQ(back.exitCode, 0) << back.out;
      const std::optional<test::ImageRowsRead> rows = test::readImageRows(image);
      ASSERT_TRUE(rows.has_value()) << "the independent reader reads what drel accepts";
      EXPECT_EQ(get("back.bin"), test::zeroBitsPastWidth(image, *rows));
      fs::remove(dir_ / "out.drel");
      fs::remove(dir_ / "back.bin");
    }
    fs::remove(dir_ / "in.bin");
  }

  // Decompresses `file` (any bytes). On success the restored image is written and is no larger
  // than the plane the header claims; with `original`, it is that image (what a file with its
  // checksum must restore to, or be refused).
  void checkDecompression(const Bytes& file, Expect expect, const Bytes* original = nullptr) const {
    put("in.drel", file);
    const RunResult r = run({"d", path("in.drel"), path("out.img")});
    const bool decoded = r.out.starts_with("Decompressing: ");
    if (expect == Expect::SuccessOrWrong) {
      expect = r.exitCode == 0 ? Expect::Success : decoded ? Expect::Damaged : Expect::WrongInput;
    }
    if (expect == Expect::SuccessOrDamaged) {
      expect = r.exitCode == 0 ? Expect::Success : Expect::Damaged;
    }
    switch (expect) {
      case Expect::WrongInput:
        expectRefusal(r, WrongInput, 1, "in.drel", file);
        break;
      case Expect::Damaged:
        // The report's first line is out; the refusal follows it, and nothing is written.
        EXPECT_TRUE(decoded) << r.out;
        EXPECT_TRUE(r.out.ends_with(WrongInput)) << r.out;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(entries(), std::set<std::string>{"in.drel"});
        EXPECT_EQ(get("in.drel"), file);
        break;
      case Expect::NotDrel:
        expectRefusal(r, NotDrel, 2, "in.drel", file);
        break;
      default:
        ASSERT_EQ(expect, Expect::Success);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(entries(), (std::set<std::string>{"in.drel", "out.img"}));
        EXPECT_EQ(get("in.drel"), file);
        ASSERT_GE(file.size(), 32u);
        EXPECT_LE(fs::file_size(dir_ / "out.img"), loadLe32(file.data() + 8));
        if (original != nullptr) {
          EXPECT_EQ(get("out.img"), *original);
        }
        fs::remove(dir_ / "out.img");
    }
    fs::remove(dir_ / "in.drel");
  }

  // The .drel the program makes of `image`.
  Bytes compressed(const Bytes& image, const std::vector<std::string>& switches) const {
    put("make.bin", image);
    std::vector<std::string> args = {"e", path("make.bin"), path("make.drel")};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    Bytes file = get("make.drel");
    fs::remove(dir_ / "make.bin");
    fs::remove(dir_ / "make.drel");
    return file;
  }
};

struct ImageCase {
  const char* name;
  Bytes file;
  uint32_t headerSize;  // where the pixel data begin: shorter files are refused
};

// Small images of every kind the recognition tells apart: byte-wide and odd widths, BMP rows
// with and without padding, a top-down BMP, a PBM header with a comment and extra spaces.
std::vector<ImageCase> smallImages() {
  test::BmpOptions topDown;
  topDown.topDown = true;
  return {
      {"pbm 16x8", makePbm(makeBitmap(16, 8, Pattern::Noise, 3)), 8},
      {"pbm 13x5", makePbm(makeBitmap(13, 5, Pattern::TextLike, 4)), 8},
      {"pbm 3x9 comment", makePbm(makeBitmap(3, 9, Pattern::Noise, 5), "P4\n#c\n3  9\n"), 11},
      // Headers as netpbm reads them: a space after the magic, a comment after the height.
      {"pbm 5x6 space", makePbm(makeBitmap(5, 6, Pattern::Noise, 10), "P4 5 6 "), 7},
      {"pbm 11x3 comment after height",
       makePbm(makeBitmap(11, 3, Pattern::TextLike, 11), "P4\n11 3#c\n"), 10},
      {"pbm 3x2 under 16 bytes", makePbm(makeBitmap(3, 2, Pattern::Full, 12)), 7},
      {"bmp 16x4", makeBmp(makeBitmap(16, 4, Pattern::Noise, 6)), 62},
      {"bmp 10x3 padded", makeBmp(makeBitmap(10, 3, Pattern::Checkerboard, 7)), 62},
      {"bmp 13x2 top-down", makeBmp(makeBitmap(13, 2, Pattern::Noise, 8), topDown), 62},
  };
}

const std::vector<std::string> Codecs[] = {{}, {"-t"}, {"-m"}};
// The mixing codec sets up tables of some 40 MiB for any image, and its bound lets a payload
// stand for far larger planes than the others', so a damaged header can make it decode a big
// one. The tables that run a case for every bit of many files take it on fewer files: a flipped
// image bit reaches the image layer the same way whatever the codec.
const std::vector<std::string> QuickCodecs[] = {{}, {"-t"}};

std::string codecName(const std::vector<std::string>& switches) {
  return switches.empty() ? "default" : switches[0] == "-t" ? "text" : "mixing";
}

// A file cut at any length is either refused (shorter than its header) or compresses to a file
// that restores exactly what was left. A PBM needs no more than its header: the 16-byte floor is
// a BMP's.
TEST_F(HostileTest, ImageTruncatedAtEveryLength) {
  for (const ImageCase& c : smallImages()) {
    for (const auto& codec : Codecs) {
      for (size_t length = 0; length <= c.file.size(); ++length) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " " << codecName(codec) << " cut at " << length);
        const Bytes cut(c.file.begin(), c.file.begin() + static_cast<ptrdiff_t>(length));
        const bool whole = length >= c.headerSize;
        checkCompression(cut, codec, whole ? Expect::Success : Expect::Unsupported);
      }
    }
  }
}

// Whether a flipped bit at `byte` may make the image one that would not come back: a bit of a
// BMP's row padding, when the width is not a multiple of 8.
bool inDroppablePadding(const Bytes& file, size_t byte) {
  const std::optional<test::ImageRowsRead> rows = test::readImageRows(file);
  if (!rows || !rows->bmp || rows->width % 8 == 0 || byte < rows->dataStart) return false;
  return (byte - rows->dataStart) % rows->stride >= rows->rowBytes;
}

// Any bit of header or pixels flipped: refused, or compressed and restored exactly.
TEST_F(HostileTest, ImageWithAnyBitFlipped) {
  for (const ImageCase& c : smallImages()) {
    for (const auto& codec : QuickCodecs) {
      for (size_t bit = 0; bit < 8 * c.file.size(); ++bit) {
        SCOPED_TRACE(testing::Message() << c.name << " " << codecName(codec) << " bit " << bit);
        Bytes flipped = c.file;
        flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
        // Pixel bits never change the outcome; header bits may, and so may padding bits that
        // would be lost.
        const bool pixel = bit / 8 >= c.headerSize && !inDroppablePadding(c.file, bit / 8);
        checkCompression(flipped, codec, pixel ? Expect::Success : Expect::SuccessOrUnsupported);
      }
    }
  }
}

Bytes withLe32(Bytes file, size_t at, uint32_t value) {
  storeLe32(file.data() + at, value);
  return file;
}

Bytes pbmWithHeader(const std::string& header, size_t dataBytes) {
  Bytes file(header.begin(), header.end());
  for (size_t k = 0; k < dataBytes; ++k) file.push_back(static_cast<uint8_t>(k * 37 + 11));
  return file;
}

// BMP and PBM header fields at their extremes. A field that would make the conversion leave the
// file is refused; any other value converts within the file's own size and round-trips.
TEST_F(HostileTest, ImageHeaderFieldsAtTheirExtremes) {
  const Bytes bmp = makeBmp(makeBitmap(16, 4, Pattern::Noise, 9));  // 62 + 16 bytes
  const auto size = static_cast<uint32_t>(bmp.size());
  struct FieldCase {
    const char* name;
    Bytes file;
    Expect expect;
  };
  const FieldCase cases[] = {
      {"bfOffBits 0", withLe32(bmp, 10, 0), Expect::Unsupported},
      {"bfOffBits 53", withLe32(bmp, 10, 53), Expect::Unsupported},
      {"bfOffBits 54", withLe32(bmp, 10, 54), Expect::Success},
      {"bfOffBits = size", withLe32(bmp, 10, size), Expect::Success},
      {"bfOffBits = size + 1", withLe32(bmp, 10, size + 1), Expect::Unsupported},
      {"bfOffBits 2^31", withLe32(bmp, 10, 0x80000000u), Expect::Unsupported},
      {"bfOffBits 2^32 - 1", withLe32(bmp, 10, 0xFFFFFFFFu), Expect::Unsupported},
      {"biWidth 0", withLe32(bmp, 18, 0), Expect::Success},
      // Rows of one pixel byte, then three of padding that hold the noise of the real rows: the
      // padding bits past the width would be lost.
      {"biWidth 1", withLe32(bmp, 18, 1), Expect::Unsupported},
      {"biWidth 3", withLe32(bmp, 18, 3), Expect::Unsupported},
      {"biWidth 2^31 - 1", withLe32(bmp, 18, 0x7FFFFFFFu), Expect::Success},
      {"biWidth -1", withLe32(bmp, 18, 0xFFFFFFFFu), Expect::Success},
      {"biWidth -16", withLe32(bmp, 18, 0u - 16), Expect::Success},
      {"biWidth -2^31", withLe32(bmp, 18, 0x80000000u), Expect::Success},
      {"biHeight 0", withLe32(bmp, 22, 0), Expect::Success},
      {"biHeight -1", withLe32(bmp, 22, 0xFFFFFFFFu), Expect::Success},
      {"biHeight -2^31", withLe32(bmp, 22, 0x80000000u), Expect::Success},
      {"biHeight 2^31 - 1", withLe32(bmp, 22, 0x7FFFFFFFu), Expect::Success},
      {"biWidth and biHeight -1", withLe32(withLe32(bmp, 18, 0xFFFFFFFFu), 22, 0xFFFFFFFFu),
       Expect::Success},
      {"biBitCount 0x0101", withLe32(bmp, 28, 0x0101), Expect::Success},
      {"biBitCount 8", withLe32(bmp, 28, 8), Expect::Unsupported},
      {"headers only", Bytes(bmp.begin(), bmp.begin() + 54), Expect::Unsupported},
      {"headers only, bfOffBits 54", withLe32(Bytes(bmp.begin(), bmp.begin() + 54), 10, 54),
       Expect::Success},
      {"pbm width 10 digits", pbmWithHeader("P4\n4294967295 1\n", 16), Expect::Success},
      {"pbm height 10 digits", pbmWithHeader("P4\n8 4294967295\n", 16), Expect::Success},
      {"pbm width 2^32", pbmWithHeader("P4\n4294967296 1\n", 16), Expect::Unsupported},
      {"pbm height 2^32", pbmWithHeader("P4\n8 4294967296\n", 16), Expect::Unsupported},
      {"pbm width 20 digits", pbmWithHeader("P4\n99999999999999999999 1\n", 16),
       Expect::Unsupported},
      {"pbm leading zeros", pbmWithHeader("P4\n00000000000000000008 00002\n", 16), Expect::Success},
      {"pbm width 0", pbmWithHeader("P4\n0 2\n", 16), Expect::Success},
      {"pbm comments", pbmWithHeader("P4\n# one\n#two\r8 # three\n 2\n", 16), Expect::Success},
      {"pbm comment to the end", pbmWithHeader("P4\n# no end", 16), Expect::Unsupported},
      {"pbm no digits", pbmWithHeader("P4\nx y\n", 16), Expect::Unsupported},
      {"pbm no height", pbmWithHeader("P4\n16 x\n", 16), Expect::Unsupported},
      {"pbm sign", pbmWithHeader("P4\n-8 2\n", 16), Expect::Unsupported},
      {"pbm ends after height", pbmWithHeader("P4\n# pad the file to sixteen\n8 2", 0),
       Expect::Unsupported},
      {"pbm header only", pbmWithHeader("P4\n# pad the file to sixteen\n8 2\n", 0),
       Expect::Success},
      {"pbm space after magic", pbmWithHeader("P4 8 2\n", 2), Expect::Success},
      {"pbm CR LF after magic", pbmWithHeader("P4\r\n8 2\n", 2), Expect::Success},
      {"pbm comment after magic", pbmWithHeader("P4#x\n8 2\n", 2), Expect::Success},
      {"pbm comment after height", pbmWithHeader("P4\n8 2#x\n", 2), Expect::Success},
      {"pbm comment after height to the end", pbmWithHeader("P4\n8 2#x", 0), Expect::Unsupported},
      {"pbm header alone under 16 bytes", pbmWithHeader("P4\n8 2\n", 0), Expect::Success},
      {"pbm letter after magic", pbmWithHeader("P4x8 2\n", 16), Expect::Unsupported},
  };
  for (const FieldCase& c : cases) {
    for (const auto& codec : Codecs) {
      SCOPED_TRACE(testing::Message() << c.name << " " << codecName(codec));
      checkCompression(c.file, codec, c.expect);
    }
  }
}

struct DrelCase {
  std::string name;
  Bytes file;
  Bytes image;   // what it restores to
  bool checked;  // with the checksum trailer, as compression writes them; else as drel 1.0 did
};

constexpr uint8_t FlagCheckedBit = 4;
constexpr size_t TrailerBytes = 8;

// The same file as a writer without the checksum makes it: no trailer, no flag.
Bytes withoutChecksum(Bytes file) {
  file.erase(file.end() - static_cast<ptrdiff_t>(TrailerBytes), file.end());
  file[28] = static_cast<uint8_t>(file[28] & ~FlagCheckedBit);
  return file;
}

class HostileDrelTest : public HostileTest {
 protected:
  // The .drel files of the small images, with either codec, one of them with -i; each also
  // without its checksum.
  std::vector<DrelCase> smallDrels() const {
    std::vector<DrelCase> drels;
    const auto add = [&](const std::string& name, const Bytes& image,
                         const std::vector<std::string>& switches) {
      const Bytes file = compressed(image, switches);
      const Bytes back = test::zeroBitsPastWidth(image);
      drels.push_back({name, file, back, true});
      drels.push_back({name + " unchecked", withoutChecksum(file), back, false});
    };
    for (const ImageCase& c : smallImages()) {
      for (const auto& codec : QuickCodecs)
        add(std::string(c.name) + " " + codecName(codec), c.file, codec);
    }
    add("pbm 16x8 -i", smallImages()[0].file, {"-i"});
    return drels;
  }

  // The mixing codec's files of two of the small images: an odd-width PBM, and a top-down BMP
  // with -i. They always carry their checksum.
  std::vector<DrelCase> mixingDrels() const {
    std::vector<DrelCase> drels;
    const std::vector<ImageCase> images = smallImages();
    for (const ImageCase& c : {images[1], images[8]}) {
      const std::vector<std::string> switches =
          c.name[0] == 'b' ? std::vector<std::string>{"-m", "-i"} : std::vector<std::string>{"-m"};
      const Bytes file = compressed(c.file, switches);
      const Bytes back = test::zeroBitsPastWidth(c.file);
      drels.push_back({std::string(c.name) + " " + switches.back(), file, back, true});
    }
    return drels;
  }

  std::vector<DrelCase> allDrels() const {
    std::vector<DrelCase> drels = smallDrels();
    for (DrelCase& d : mixingDrels()) drels.push_back(std::move(d));
    return drels;
  }
};

// Shorter than the header: refused; the header alone claims pixels that no payload codes:
// refused; a payload cut short: refused, and so is a checked file of any other length than its
// own.
TEST_F(HostileDrelTest, CompressedFileTruncatedAtEveryLength) {
  for (const DrelCase& d : allDrels()) {
    for (size_t length = 0; length <= d.file.size(); ++length) {
      SCOPED_TRACE(testing::Message() << d.name << " cut at " << length);
      const Bytes cut(d.file.begin(), d.file.begin() + static_cast<ptrdiff_t>(length));
      checkDecompression(cut, length == d.file.size() ? Expect::Success : Expect::WrongInput,
                         &d.image);
    }
  }
}

// Bytes after the end: a checked file is refused; an unchecked one decodes its payload alone.
TEST_F(HostileDrelTest, CompressedFileWithBytesAppended) {
  for (const DrelCase& d : allDrels()) {
    for (const Bytes& extra : {Bytes{0}, Bytes{0xFF}, Bytes(9, 0x5A)}) {
      SCOPED_TRACE(testing::Message() << d.name << " + " << extra.size());
      Bytes longer = d.file;
      longer.insert(longer.end(), extra.begin(), extra.end());
      checkDecompression(longer, d.checked ? Expect::WrongInput : Expect::Success, &d.image);
    }
  }
}

// Which outcome a flipped bit may give, by the field it falls in. A checked file restores to
// its image or is refused; an unchecked one decodes whatever its payload says.
Expect afterFlipAt(size_t byte, size_t bit, const DrelCase& d) {
  if (byte < 4) return Expect::NotDrel;  // magic
  if (byte < 8) {
    // payloadSize: a checked file has one length; an unchecked one is cut short, or has its
    // last payload bytes left out.
    if (d.checked) return Expect::WrongInput;
    return (d.file[byte] >> bit & 1) == 0 ? Expect::WrongInput : Expect::SuccessOrWrong;
  }
  if (byte < 20) return Expect::SuccessOrWrong;  // planeSize, headerSize, width
  if (byte < 24) return Expect::Success;         // height: not read
  const uint32_t generation = d.file[25];
  const bool mixing = generation >= 1 && generation <= 3;
  if (byte == 25 && bit < 2) {
    // The codec generation (0 to 3; 4 and later are unknown): the payload goes to the mixing
    // codec or from it, or to another generation of it, unless the text codec's flag is set,
    // which the mixing codec has none of, or the check flag is not, which it never lacks. The
    // second generation reads a third's payload that places no shape as the same plane.
    const uint32_t flipped = generation ^ (1u << bit);
    if (flipped > 3) return Expect::WrongInput;
    if (flipped != 0 && ((d.file[28] & 2) != 0 || !d.checked)) return Expect::WrongInput;
    if (generation + flipped == 5) return Expect::SuccessOrDamaged;
    return Expect::Damaged;
  }
  if (byte < 28) return Expect::WrongInput;  // format: 1 and 2 are two bits apart, the rest 0
  if (byte == 28 && bit == 1 && mixing) return Expect::WrongInput;  // no text-codec variant
  if (byte == 28 && bit == 2 && mixing) return Expect::WrongInput;  // never without the check
  if (byte == 28 && bit < 3) {
    // The inversion and codec bits change the image; without the check bit, a checked file is
    // still checked by the trailer after its payload, and an unchecked one becomes a checked one
    // without its trailer.
    if (bit == 2) return d.checked ? Expect::Success : Expect::WrongInput;
    return d.checked ? Expect::Damaged : Expect::Success;
  }
  if (byte < 32) return Expect::Success;   // flag bits 3-7 and reserved bytes: not read
  if (!d.checked) return Expect::Success;  // payload: any decodes
  const size_t trailer = d.file.size() - TrailerBytes;
  if (byte >= trailer && byte < trailer + 4) return Expect::WrongInput;  // the trailer's zeros
  // Payload and checksum: a changed image is caught; a flip the decoder does not notice
  // restores the same image.
  return Expect::SuccessOrDamaged;
}

// Whether a decoded file must still be the image after that flip: always with the checksum;
// without it, only when the bit is one that decompression does not read.
bool flipKeepsImage(size_t byte, size_t bit, const DrelCase& d) {
  if (d.checked) return true;
  return (byte >= 20 && byte < 24) || (byte == 28 && bit >= 2) || (byte > 28 && byte < 32);
}

TEST_F(HostileDrelTest, CompressedFileWithAnyBitFlipped) {
  for (const DrelCase& d : smallDrels()) {
    for (size_t bit = 0; bit < 8 * d.file.size(); ++bit) {
      SCOPED_TRACE(testing::Message() << d.name << " bit " << bit);
      Bytes flipped = d.file;
      flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      checkDecompression(flipped, afterFlipAt(bit / 8, bit % 8, d),
                         flipKeepsImage(bit / 8, bit % 8, d) ? &d.image : nullptr);
    }
  }
}

// The mixing codec's bound lets a small payload stand for planes of many megabytes, so a flip of
// one of planeSize's upper 16 bits makes a big plane to decode; those values are left to the
// extremes and the bound's edge below.
TEST_F(HostileDrelTest, MixingFileWithAnyBitFlipped) {
  for (const DrelCase& d : mixingDrels()) {
    for (size_t bit = 0; bit < 8 * d.file.size(); ++bit) {
      if (bit / 8 == 10 || bit / 8 == 11) continue;
      SCOPED_TRACE(testing::Message() << d.name << " bit " << bit);
      Bytes flipped = d.file;
      flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      checkDecompression(flipped, afterFlipAt(bit / 8, bit % 8, d),
                         flipKeepsImage(bit / 8, bit % 8, d) ? &d.image : nullptr);
    }
  }
}

// Each container field at 0, 1, 2^31 and 2^32 - 1 in a sound file of each codec. The
// outcomes are exact: only fields that decompression reads can refuse the file, and in a file
// with its checksum a field that changes the image refuses it too.
TEST_F(HostileDrelTest, ContainerFieldsAtTheirExtremes) {
  const Bytes image = makePbm(makeBitmap(16, 8, Pattern::Noise, 3));  // plane 136, header 8
  constexpr uint32_t Values[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  struct FieldCase {
    const char* name;
    size_t at;
    Expect checked[4];  // for each of Values
    Expect unchecked[4];
  };
  constexpr Expect S = Expect::Success;
  constexpr Expect W = Expect::WrongInput;
  constexpr Expect D = Expect::Damaged;
  constexpr Expect SD = Expect::SuccessOrDamaged;
  const FieldCase fields[] = {
      // 0 and 1 claim too little payload (a plane from nothing, or a cut), the others too much.
      {"payloadSize", 4, {W, W, W, W}, {W, S, W, W}},
      // 0 and 1 are below the header size; 2^31 and more cannot come from a small payload.
      {"planeSize", 8, {W, W, W, W}, {W, W, W, W}},
      {"headerSize", 12, {D, D, W, W}, {S, S, W, W}},
      {"width", 16, {D, D, D, D}, {S, S, S, S}},
      {"height", 20, {S, S, S, S}, {S, S, S, S}},
      {"format", 24, {W, D, W, W}, {W, S, W, W}},
  };
  for (const auto& codec : Codecs) {
    const Bytes checked = compressed(image, codec);
    const Bytes unchecked = withoutChecksum(checked);
    const bool text = codecName(codec) == "text";
    const bool mixing = codecName(codec) == "mixing";
    for (const FieldCase& f : fields) {
      for (size_t v = 0; v < std::size(Values); ++v) {
        SCOPED_TRACE(testing::Message() << codecName(codec) << " " << f.name << " = " << Values[v]);
        checkDecompression(withLe32(checked, f.at, Values[v]), f.checked[v], &image);
        // The mixing codec's file without its check flag is refused, unless the format field now
        // names another codec.
        const bool refused = mixing && !(f.at == 24 && Values[v] == 1);
        checkDecompression(withLe32(unchecked, f.at, Values[v]), refused ? W : f.unchecked[v]);
      }
    }
    // The format field at the values of each codec generation. The image format and generation
    // that are not the file's own decode its payload with another conversion or codec, which
    // its checksum catches; the mixing codec has no text-codec variant and no file without the
    // check flag, and later generations and the upper bytes are unknown.
    const struct {
      uint32_t format;
      Expect checked;
      Expect unchecked;
    } formatCases[] = {
        {0x002, mixing ? D : S, S},
        {0x102, text ? W : D, W},
        // -m writes the third generation; the second reads the same plane from a payload that
        // places no shape.
        {0x202,
         text     ? W
         : mixing ? SD
                  : D,
         W},
        {0x302,
         text     ? W
         : mixing ? S
                  : D,
         W},
        {0x001, D, S},
        {0x101, text ? W : D, W},
        {0x201, text ? W : D, W},
        {0x301, text ? W : D, W},
        {0x402, W, W},
        {0xFF02, W, W},
        {0x10102, W, W},
        {0x1000002, W, W},
    };
    for (const auto& c : formatCases) {
      SCOPED_TRACE(testing::Message() << codecName(codec) << " format 0x" << std::hex << c.format);
      checkDecompression(withLe32(checked, 24, c.format), c.checked, &image);
      checkDecompression(withLe32(unchecked, 24, c.format), c.unchecked);
    }

    // The flags byte changed from the file's own value (the default and mixing codecs' 0x04,
    // the text codec's 0x06) to each of the eight values of its low bits, and with bits 3-7 set
    // too, which are not read: the file's own codec and inversion restore the image; another one
    // is caught by the checksum, which a lost check bit does not turn off; the mixing codec's
    // files are refused without the check bit or with the text codec's.
    const std::string byFlags = mixing ? "WWWWSDWW" : text ? "DDSDDDSD" : "SDDDSDDD";
    for (const uint8_t high : {uint8_t{0}, uint8_t{0xF8}}) {
      for (uint8_t low = 0; low < 8; ++low) {
        SCOPED_TRACE(testing::Message() << codecName(codec) << " flags 0x" << std::hex
                                        << (high | low) << " instead of 0x" << int{checked[28]});
        const char outcome = byFlags[low];
        Bytes file = checked;
        file[28] = static_cast<uint8_t>(high | low);
        checkDecompression(file,
                           outcome == 'S'   ? S
                           : outcome == 'D' ? D
                                            : W,
                           outcome == 'S' ? &image : nullptr);
      }
    }
    // Header and plane both empty: a sound file that restores to nothing, which its checksum
    // does not match.
    checkDecompression(withLe32(withLe32(checked, 8, 0), 12, 0), D);
    checkDecompression(withLe32(withLe32(unchecked, 8, 0), 12, 0), mixing ? W : S);
    // The largest plane the payload can stand for, and one byte more.
    const auto payload = static_cast<uint32_t>(checked.size() - 32 - TrailerBytes);
    const PlaneBound bound = mixing ? MixingCodec::planeBound(16)
                             : text ? TextCodec::planeBound(16)
                                    : DefaultCodec::planeBound(16);
    const uint64_t limit = maxPlaneBytes(bound, 8, payload);
    ASSERT_LT(limit, uint64_t{0xFFFFFFFF});
    // The mixing codec's limit is a plane of tens of megabytes here, too slow to decode in every
    // build; that it is accepted is the container's own test.
    if (!mixing) checkDecompression(withLe32(unchecked, 8, static_cast<uint32_t>(limit)), S);
    if (!mixing) checkDecompression(withLe32(checked, 8, static_cast<uint32_t>(limit)), D);
    checkDecompression(withLe32(unchecked, 8, static_cast<uint32_t>(limit + 1)), W);
    checkDecompression(withLe32(checked, 8, static_cast<uint32_t>(limit + 1)), W);
  }
}

// Decompression bombs: files that claim far more plane than their payload can code, for each
// codec and for the shapes where a codec's plane bytes are cheapest or dearest: a plane of
// header bytes alone, width 1, a single row 2^32 - 1 wide, and the payloads of uniform planes of
// 0 and of 1 with planeSize raised past their codec's bound. Each is refused from its header,
// before anything is decoded.
TEST_F(HostileTest, CraftedBombsAreRefusedFromTheirHeader) {
  const auto craft = [](uint32_t planeSize, uint32_t headerSize, uint32_t width, uint32_t format,
                        uint8_t flags, const Bytes& payload) {
    Bytes file = {'D', 'R', 'E', 'L'};
    file.resize(32, 0);
    storeLe32(file.data() + 4, static_cast<uint32_t>(payload.size()));
    storeLe32(file.data() + 8, planeSize);
    storeLe32(file.data() + 12, headerSize);
    storeLe32(file.data() + 16, width);
    storeLe32(file.data() + 20, 1);
    storeLe32(file.data() + 24, format);
    file[28] = flags;
    file.insert(file.end(), payload.begin(), payload.end());
    file.resize(file.size() + 8, 0);  // a trailer whose checksum nothing matches
    return file;
  };
  const struct {
    const char* name;
    uint32_t format;
    uint8_t flags;
    PlaneBound (*bound)(uint32_t);
  } codecs[] = {
      {"default", 2, 4, &DefaultCodec::planeBound},
      {"text", 2, 6, &TextCodec::planeBound},
      {"mixing", 0x102, 4, &MixingCodec::planeBound},
      {"mixing, second generation", 0x202, 4, &ShapeMixingCodec::planeBound},
      {"mixing, third generation", 0x302, 4, &PredictedShapeMixingCodec::planeBound},
  };
  constexpr uint32_t Most = 0xFFFFFFFF;
  for (const auto& c : codecs) {
    const Bytes noise = [] {
      // Enough for no codec to stand for a 4 GiB plane at any shape: the mixing codec's runs
      // need 1447 bytes for one.
      Bytes b(1000);
      for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * 151 + 7);
      return b;
    }();
    const auto headerPast = static_cast<uint32_t>(noise.size() * c.bound(0).headerBytes + 1);
    const struct {
      const char* name;
      uint32_t planeSize, headerSize, width;
    } shapes[] = {
        {"header bytes alone", Most, Most, 0},
        {"width 1", Most, 0, 1},
        {"a single row", Most, 0, Most},
        {"width 1728", Most, 0, 1728},
        // One byte past the bound, where header bytes and narrow planes are dearer than a wide
        // plane's pixels.
        {"header bytes alone, past the bound", headerPast, headerPast, 0},
        {"width 1, past the bound",
         static_cast<uint32_t>(maxPlaneBytes(c.bound(1), 0, noise.size()) + 1), 0, 1},
    };
    for (const auto& shape : shapes) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << shape.name);
      checkDecompression(
          craft(shape.planeSize, shape.headerSize, shape.width, c.format, c.flags, noise),
          Expect::WrongInput);
    }
    // The payloads of uniform planes, claiming one plane byte more than their codec's bound
    // allows them at the shape, and 2^32 - 1.
    for (const uint8_t value : {uint8_t{0}, uint8_t{1}}) {
      for (const uint32_t width : {1u, 1728u}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", uniform " << int{value} << ", width " << width);
        const test::Bitmap uniform =
            makeBitmap(width, 4096 / width, value == 0 ? Pattern::Blank : Pattern::Full, 1);
        const Bytes image = makePbm(uniform);
        const std::vector<std::string> switches = c.flags == 6    ? std::vector<std::string>{"-t"}
                                                  : c.format != 2 ? std::vector<std::string>{"-m"}
                                                                  : std::vector<std::string>{};
        const Bytes file = compressed(image, switches);
        const uint32_t payload = loadLe32(file.data() + 4);
        const uint32_t header = loadLe32(file.data() + 12);
        const uint64_t limit = maxPlaneBytes(c.bound(width), header, payload);
        ASSERT_LT(limit, uint64_t{Most});
        Bytes bomb = file;
        storeLe32(bomb.data() + 24, c.format);  // -m writes the third generation
        storeLe32(bomb.data() + 8, static_cast<uint32_t>(limit + 1));
        checkDecompression(bomb, Expect::WrongInput);
        storeLe32(bomb.data() + 8, Most);
        checkDecompression(bomb, Expect::WrongInput);
      }
    }
  }
}

}  // namespace
}  // namespace drel
