// Hostile files through the whole program in this process: every truncation and every single-bit
// flip of small valid files, and header fields at their extremes. Each run must end with a
// documented refusal (its exact message and code, nothing written, the input unchanged) or
// succeed with a bounded result: a compressed file that decompresses to the same pixels, or a
// restored image no larger than the plane it came from. The sanitizer builds turn any stray
// access on these paths into a failure.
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
#include "common/byte_order.h"
#include "image/pixel_plane.h"
#include "support/image_builder.h"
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
  WrongInput,
  NotDrel,
  Unsupported,
  SuccessOrWrong,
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
      const Bytes restored = get("back.bin");
      ASSERT_EQ(restored.size(), image.size());
      const auto info = recognizeImage(image.data(), static_cast<uint32_t>(image.size()));
      ASSERT_TRUE(info.has_value());
      if (info->width % 8 == 0) {
        EXPECT_EQ(restored, image);
      } else {
        Bytes a = image;
        Bytes b = restored;
        EXPECT_EQ(imageToPlane(a, *info, false), imageToPlane(b, *info, false));
      }
      fs::remove(dir_ / "out.drel");
      fs::remove(dir_ / "back.bin");
    }
    fs::remove(dir_ / "in.bin");
  }

  // Decompresses `file` (any bytes). On success the restored image is written and is no larger
  // than the plane the header claims.
  void checkDecompression(const Bytes& file, Expect expect) const {
    put("in.drel", file);
    const RunResult r = run({"d", path("in.drel"), path("out.img")});
    if (expect == Expect::SuccessOrWrong) {
      expect = r.exitCode == 0 ? Expect::Success : Expect::WrongInput;
    }
    switch (expect) {
      case Expect::WrongInput:
        expectRefusal(r, WrongInput, 1, "in.drel", file);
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
      {"bmp 16x4", makeBmp(makeBitmap(16, 4, Pattern::Noise, 6)), 62},
      {"bmp 10x3 padded", makeBmp(makeBitmap(10, 3, Pattern::Checkerboard, 7)), 62},
      {"bmp 13x2 top-down", makeBmp(makeBitmap(13, 2, Pattern::Noise, 8), topDown), 62},
  };
}

const std::vector<std::string> Codecs[] = {{}, {"-t"}};

std::string codecName(const std::vector<std::string>& switches) {
  return switches.empty() ? "default" : "text";
}

// A file cut at any length is either refused (shorter than its header) or compresses to a file
// that restores exactly what was left.
TEST_F(HostileTest, ImageTruncatedAtEveryLength) {
  for (const ImageCase& c : smallImages()) {
    for (const auto& codec : Codecs) {
      for (size_t length = 0; length <= c.file.size(); ++length) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " " << codecName(codec) << " cut at " << length);
        const Bytes cut(c.file.begin(), c.file.begin() + static_cast<ptrdiff_t>(length));
        const bool whole = length >= c.headerSize && length >= 16;
        checkCompression(cut, codec, whole ? Expect::Success : Expect::Unsupported);
      }
    }
  }
}

// Any bit of header or pixels flipped: refused, or compressed and restored exactly.
TEST_F(HostileTest, ImageWithAnyBitFlipped) {
  for (const ImageCase& c : smallImages()) {
    for (const auto& codec : Codecs) {
      for (size_t bit = 0; bit < 8 * c.file.size(); ++bit) {
        SCOPED_TRACE(testing::Message() << c.name << " " << codecName(codec) << " bit " << bit);
        Bytes flipped = c.file;
        flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
        // Pixel bits never change the outcome; header bits may.
        checkCompression(flipped, codec,
                         bit / 8 >= c.headerSize ? Expect::Success : Expect::SuccessOrUnsupported);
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
      {"biWidth 1", withLe32(bmp, 18, 1), Expect::Success},
      {"biWidth 3", withLe32(bmp, 18, 3), Expect::Success},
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
};

class HostileDrelTest : public HostileTest {
 protected:
  // The .drel files of the small images, with either codec, one of them with -i.
  std::vector<DrelCase> smallDrels() const {
    std::vector<DrelCase> drels;
    for (const ImageCase& c : smallImages()) {
      for (const auto& codec : Codecs) {
        drels.push_back({std::string(c.name) + " " + codecName(codec), compressed(c.file, codec)});
      }
    }
    drels.push_back({"pbm 16x8 -i", compressed(smallImages()[0].file, {"-i"})});
    return drels;
  }
};

// Shorter than the header: refused; the header alone claims pixels that no payload codes:
// refused; any payload at all: decoded (the bytes that are missing read as 0).
TEST_F(HostileDrelTest, CompressedFileTruncatedAtEveryLength) {
  for (const DrelCase& d : smallDrels()) {
    for (size_t length = 0; length <= d.file.size(); ++length) {
      SCOPED_TRACE(testing::Message() << d.name << " cut at " << length);
      const Bytes cut(d.file.begin(), d.file.begin() + static_cast<ptrdiff_t>(length));
      checkDecompression(cut, length <= 32 ? Expect::WrongInput : Expect::Success);
    }
  }
}

// Which outcome a flipped bit may give, by the field it falls in.
Expect afterFlipAt(size_t byte) {
  if (byte < 4) return Expect::NotDrel;          // magic
  if (byte < 8) return Expect::Success;          // payloadSize: not read
  if (byte < 16) return Expect::SuccessOrWrong;  // planeSize, headerSize
  if (byte < 24) return Expect::Success;         // width (any is sound), height (not read)
  if (byte < 28) return Expect::WrongInput;      // format: 1 and 2 are two bits apart
  return Expect::Success;  // flags (a small plane is within either codec's limit), reserved,
                           // then the payload
}

TEST_F(HostileDrelTest, CompressedFileWithAnyBitFlipped) {
  for (const DrelCase& d : smallDrels()) {
    for (size_t bit = 0; bit < 8 * d.file.size(); ++bit) {
      SCOPED_TRACE(testing::Message() << d.name << " bit " << bit);
      Bytes flipped = d.file;
      flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      checkDecompression(flipped, afterFlipAt(bit / 8));
    }
  }
}

// Each container field at 0, 1, 2^31 and 2^32 - 1 in a sound file of either codec. The
// outcomes are exact: only fields that decompression reads can refuse the file.
TEST_F(HostileDrelTest, ContainerFieldsAtTheirExtremes) {
  const Bytes image = makePbm(makeBitmap(16, 8, Pattern::Noise, 3));  // plane 136, header 8
  constexpr uint32_t Values[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  struct FieldCase {
    const char* name;
    size_t at;
    Expect outcome[4];  // for each of Values
  };
  const FieldCase fields[] = {
      {"payloadSize", 4, {Expect::Success, Expect::Success, Expect::Success, Expect::Success}},
      // 0 and 1 are below the header size; 2^31 and more cannot come from a small payload.
      {"planeSize",
       8,
       {Expect::WrongInput, Expect::WrongInput, Expect::WrongInput, Expect::WrongInput}},
      {"headerSize",
       12,
       {Expect::Success, Expect::Success, Expect::WrongInput, Expect::WrongInput}},
      {"width", 16, {Expect::Success, Expect::Success, Expect::Success, Expect::Success}},
      {"height", 20, {Expect::Success, Expect::Success, Expect::Success, Expect::Success}},
      {"format", 24, {Expect::WrongInput, Expect::Success, Expect::WrongInput, Expect::WrongInput}},
  };
  for (const auto& codec : Codecs) {
    const Bytes sound = compressed(image, codec);
    for (const FieldCase& f : fields) {
      for (size_t v = 0; v < std::size(Values); ++v) {
        SCOPED_TRACE(testing::Message() << codecName(codec) << " " << f.name << " = " << Values[v]);
        checkDecompression(withLe32(sound, f.at, Values[v]), f.outcome[v]);
      }
    }
    for (const int flags : {0x00, 0x01, 0x80, 0xFC, 0xFF}) {
      SCOPED_TRACE(testing::Message() << codecName(codec) << " flags " << flags);
      Bytes file = sound;
      file[28] = static_cast<uint8_t>(flags);
      checkDecompression(file, Expect::Success);  // a 136-byte plane is within either limit
    }
    // Header and plane both empty: a sound file that restores to nothing.
    checkDecompression(withLe32(withLe32(sound, 8, 0), 12, 0), Expect::Success);
    // The largest plane the payload can stand for, and one byte more.
    const auto payload = static_cast<uint32_t>(sound.size() - 32);
    const uint32_t limit = codec.empty() ? 3200 : 44000;
    checkDecompression(withLe32(sound, 8, payload * limit), Expect::Success);
    checkDecompression(withLe32(sound, 8, payload * limit + 1), Expect::WrongInput);
  }
}

}  // namespace
}  // namespace drel
