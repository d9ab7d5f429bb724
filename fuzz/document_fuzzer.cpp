// Documents both ways. Byte 0 chooses:
// - bit 0 clear: the rest is a document file after a sound document header (byte 1 picks the
//   codec and -i), through decompression and inspection; both must agree with the plain reader
//   written from the format's description: a file one accepts, the other accepts, with the same
//   pages.
// - bit 0 set: the rest makes a P4 stream of pages (a width and a height byte per page, then its
//   raster from the input), compressed with the codec that byte 1 picks, on 1 or 3 threads; it
//   must come back page by page with the bits past the width 0, and the plain reader must read
//   the same pages.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "fuzz_input.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/plain_document_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

drel::Codec codecOf(uint32_t choice) {
  return choice % 3 == 2   ? drel::Codec::Mixing
         : choice % 3 == 1 ? drel::Codec::Text
                           : drel::Codec::Default;
}

void decodeDocument(drel::fuzz::FuzzInput& in) {
  const uint32_t choice = in.take(1);
  const drel::Codec codec = codecOf(choice);
  Bytes file = {'D', 'R', 'E', 'L'};
  file.resize(32, 0);
  file[24] = 2;
  file[25] = codec == drel::Codec::Mixing ? 1 : 0;
  file[26] = 1;
  file[28] = static_cast<uint8_t>(4 | (codec == drel::Codec::Text ? 2 : 0) | ((choice >> 2) & 1));
  file.insert(file.end(), in.rest(), in.rest() + in.restSize());

  // Planes too large to decode here are left out, as the records claim them.
  uint64_t planes = 0;
  for (size_t at = 32; at + 40 <= file.size() && file[at] == 'P';) {
    planes += drel::test::plain::le32(file, at + 16);
    at += 40 + size_t{drel::test::plain::le32(file, at + 12)};
  }
  if (planes > (1u << 20)) return;

  const drel::Inspection seen = drel::inspect(file);
  const drel::test::PlainDocument plain = drel::test::readPlainDocument(file);
  const drel::Result restored = drel::decompress(file);
  if (restored.status == drel::Status::Ok) {
    if (seen.status != drel::Status::Ok || !plain.fault.empty()) std::abort();
    if (restored.data != plain.stream()) std::abort();
    if (seen.summary.pages != plain.pages.size()) std::abort();
    return;
  }
  if (!restored.data.empty()) std::abort();
  // What the plain reader takes whole, the library refuses only as a plane its payload cannot
  // code (the plain reader knows no such bound).
  if (plain.fault.empty() && restored.reason.find("cannot come from") == std::string::npos) {
    std::abort();
  }
}

void roundTrip(drel::fuzz::FuzzInput& in) {
  const uint32_t choice = in.take(1);
  Bytes stream;
  Bytes expected;
  const uint32_t pages = 2 + in.take(1) % 5;
  for (uint32_t k = 0; k < pages; ++k) {
    const uint32_t width = 1 + in.take(1) % 80;
    const uint32_t height = 1 + in.take(1) % 24;
    const uint32_t rowBytes = (width + 7) / 8;
    Bytes page;
    const std::string header = drel::test::pbmHeader(width, height);
    page.assign(header.begin(), header.end());
    for (uint32_t b = 0; b < rowBytes * height; ++b)
      page.push_back(static_cast<uint8_t>(in.take(1)));
    stream.insert(stream.end(), page.begin(), page.end());
    const Bytes back = drel::test::zeroBitsPastWidth(page);
    expected.insert(expected.end(), back.begin(), back.end());
  }
  drel::CompressOptions options;
  options.codec = codecOf(choice);
  options.inverted = ((choice >> 2) & 1) != 0;
  options.chainPages = 1 + (choice >> 3) % 3;
  options.jobs = 1;
  const drel::Result one = drel::compress(stream, options);
  if (one.status != drel::Status::Ok) std::abort();
  options.jobs = 3;
  const drel::Result three = drel::compress(stream, options);
  if (three.status != drel::Status::Ok || three.data != one.data) std::abort();
  const drel::Result restored = drel::decompress(one.data);
  if (restored.status != drel::Status::Ok || restored.data != expected) std::abort();
  const drel::test::PlainDocument plain = drel::test::readPlainDocument(one.data);
  if (!plain.fault.empty() || plain.stream() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drel::fuzz::FuzzInput in(data, size);
  if ((in.take(1) & 1) == 0) {
    decodeDocument(in);
  } else {
    roundTrip(in);
  }
  return 0;
}
