// Round trip through libdrel: reads an image file, compresses it in memory, shows what the
// compressed header records, restores the image and checks that it came back byte for byte.
//
//   drel_round_trip page.pbm [-t|-m] [-i]
#include <drel/drel.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace {

const char* describe(drel::Status status) {
  switch (status) {
    case drel::Status::Ok:
      return "ok";
    case drel::Status::InputNotFound:
      return "input not found";
    case drel::Status::WrongInput:
      return "wrong input";
    case drel::Status::InputTooLarge:
      return "input too large";
    case drel::Status::NotDrel:
      return "not a drel file";
    case drel::Status::UnsupportedImage:
      return "unsupported image";
    case drel::Status::OutOfMemory:
      return "out of memory";
    case drel::Status::CannotWrite:
      return "cannot write";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <image.pbm|image.bmp> [-t|-m] [-i]\n", argv[0]);
    return 2;
  }
  drel::CompressOptions options;
  for (int k = 2; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "-t" && options.codec == drel::Codec::Default) options.codec = drel::Codec::Text;
    if (arg == "-m") options.codec = drel::Codec::Mixing;
    if (arg == "-i") options.inverted = true;
  }

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};

  const drel::Result packed = drel::compress(image, options);
  if (packed.status != drel::Status::Ok) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[1], describe(packed.status), packed.reason.c_str());
    return 1;
  }
  const drel::Inspection header = drel::inspect(packed.data);
  const drel::Summary& s = header.summary;
  std::printf("%s: %s %ux%u, %zu bytes -> %zu bytes (%s codec%s), coded in %.3f s\n", argv[1],
              s.format == drel::Format::Pbm ? "PBM" : "BMP", s.width, s.height, image.size(),
              packed.data.size(),
              s.codec == drel::Codec::Mixing ? "mixing"
              : s.codec == drel::Codec::Text ? "text"
                                             : "default",
              s.inverted ? ", inverted" : "", packed.codecSeconds);

  const drel::Result restored = drel::decompress(packed.data);
  if (restored.status != drel::Status::Ok) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[1], describe(restored.status),
                 restored.reason.c_str());
    return 1;
  }
  // Equal but for the bits past the width in each row's last byte, which come back 0; most
  // writers leave them 0 already.
  if (restored.data != image) {
    std::fprintf(stderr, "%s: restored image differs (bits past the width were not 0?)\n", argv[1]);
    return 1;
  }
  std::printf("%s: restored byte for byte, decoded in %.3f s\n", argv[1], restored.codecSeconds);
  return 0;
}
