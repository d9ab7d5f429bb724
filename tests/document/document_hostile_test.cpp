// Hostile documents: every damage that a document's checks are there to catch is refused, never
// a shorter, reordered or different stream restored, and never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "drel/drel.h"
#include "support/image_builder.h"
#include "support/plain_document_reader.h"

namespace drel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A small document of four pages, the mixing codec's in chains of two.
Bytes smallDocument(Codec codec, Bytes& stream) {
  std::vector<Bytes> pages;
  for (uint32_t k = 0; k < 4; ++k) {
    pages.push_back(test::makePbm(test::makeBitmap(20 + k, 6 + k, test::Pattern::TextLike, k + 1)));
  }
  stream = concat(pages);
  CompressOptions options;
  options.codec = codec;
  options.chainPages = 2;
  const Result packed = compress(stream, options);
  EXPECT_EQ(packed.status, Status::Ok);
  return packed.data;
}

void putLe32(Bytes& file, size_t at, uint32_t value) {
  for (size_t k = 0; k < 4; ++k) file[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Where each record starts: the page records, then the end record.
std::vector<size_t> recordStarts(const Bytes& file) {
  std::vector<size_t> starts;
  size_t at = 32;
  while (at + 4 <= file.size() && file[at] == 'P') {
    starts.push_back(at);
    at += 40 + test::plain::le32(file, at + 12);
  }
  starts.push_back(at);
  return starts;
}

const char* codecName(Codec codec) {
  return codec == Codec::Text ? "text" : codec == Codec::Mixing ? "mixing" : "default";
}

// The damaged file is refused, by the library and by the plain reader, and it restores
// nothing whole: a stream the program writes to a file is never put in place.
void expectRefused(const Bytes& file, const std::string& what) {
  SCOPED_TRACE(what);
  const Result r = decompress(file);
  EXPECT_NE(r.status, Status::Ok);
  EXPECT_TRUE(r.data.empty());
  EXPECT_FALSE(test::readPlainDocument(file).fault.empty());
}

// A flipped bit in a header or a record is refused; in a payload it is refused unless the
// decoder never reads it (a coder's last flushed bits) and the stream comes back exactly.
TEST(DocumentHostile, EveryBitFlipIsRefusedOrHarmless) {
  for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
    SCOPED_TRACE(codecName(codec));
    Bytes stream;
    const Bytes file = smallDocument(codec, stream);
    const std::vector<size_t> starts = recordStarts(file);
    const auto inPayload = [&starts](size_t at) {
      for (size_t k = 0; k + 1 < starts.size(); ++k) {
        if (at >= starts[k] + 40 && at < starts[k + 1]) return true;
      }
      return false;
    };
    size_t harmless = 0;
    for (size_t at = 0; at < file.size(); ++at) {
      // The mixing codec sets up its tables for every chain it decodes: one bit per byte, in
      // turn, keeps its run short.
      for (int bit = 0; bit < 8; ++bit) {
        if (codec == Codec::Mixing && bit != static_cast<int>(at % 8)) continue;
        Bytes damaged = file;
        damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1 << bit));
        const Result r = decompress(damaged);
        if (r.status != Status::Ok) {
          EXPECT_TRUE(r.data.empty());
          continue;
        }
        ++harmless;
        EXPECT_TRUE(inPayload(at)) << "byte " << at << " bit " << bit << " passed unchecked";
        EXPECT_EQ(r.data, stream) << "byte " << at << " bit " << bit << " restored another stream";
      }
    }
    EXPECT_LT(harmless, file.size()) << "most flips must be caught";
  }
}

TEST(DocumentHostile, CutAndPaddedFilesAreRefused) {
  for (const Codec codec : {Codec::Default, Codec::Mixing}) {
    SCOPED_TRACE(codecName(codec));
    Bytes stream;
    const Bytes file = smallDocument(codec, stream);
    for (size_t size = 32; size < file.size(); ++size) {
      expectRefused(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(size)),
                    "cut to " + std::to_string(size));
    }
    for (const Bytes& pad : {Bytes{0}, Bytes(8, 0), Bytes{'P', 'A', 'G', 'E'}}) {
      expectRefused(concat({file, pad}), "padded by " + std::to_string(pad.size()));
    }
    // The end record's own refusals name what they found.
    const std::vector<size_t> starts = recordStarts(file);
    const Result atBoundary =
        decompress(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(starts.back())));
    EXPECT_EQ(atBoundary.status, Status::WrongInput);
    EXPECT_EQ(atBoundary.reason,
              "truncated: the document ends after 4 pages, without its end record");
  }
}

// Records dropped, repeated or swapped: each page's number and chain, and the end record's
// count and checksums, tell it.
TEST(DocumentHostile, RecordsDroppedRepeatedOrSwappedAreRefused) {
  for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
    SCOPED_TRACE(codecName(codec));
    Bytes stream;
    const Bytes file = smallDocument(codec, stream);
    const std::vector<size_t> starts = recordStarts(file);
    ASSERT_EQ(starts.size(), 5u);
    const Bytes header(file.begin(), file.begin() + 32);
    std::vector<Bytes> records;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      records.emplace_back(file.begin() + static_cast<ptrdiff_t>(starts[k]),
                           file.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
    }
    const Bytes end(file.begin() + static_cast<ptrdiff_t>(starts.back()), file.end());
    const auto assemble = [&](const std::vector<size_t>& order, bool withEnd) {
      Bytes out = header;
      for (const size_t k : order) out.insert(out.end(), records[k].begin(), records[k].end());
      if (withEnd) out.insert(out.end(), end.begin(), end.end());
      return out;
    };
    ASSERT_EQ(assemble({0, 1, 2, 3}, true), file);
    const struct {
      const char* name;
      std::vector<size_t> order;
      bool withEnd;
    } cases[] = {
        {"the last page dropped", {0, 1, 2}, true},
        {"a middle page dropped", {0, 2, 3}, true},
        {"the first page dropped", {1, 2, 3}, true},
        {"a page repeated", {0, 1, 1, 2, 3}, true},
        {"the last page repeated", {0, 1, 2, 3, 3}, true},
        {"two pages swapped", {0, 2, 1, 3}, true},
        {"the first two swapped", {1, 0, 2, 3}, true},
        {"the end record dropped", {0, 1, 2, 3}, false},
        {"a page alone", {0}, true},
    };
    for (const auto& c : cases) expectRefused(assemble(c.order, c.withEnd), c.name);
  }
}

// Random bytes after a sound document header, and random records: refused, never a crash or a
// large allocation.
TEST(DocumentHostile, RandomRecordsAreRefused) {
  std::mt19937 rng(7);
  Bytes stream;
  const Bytes file = smallDocument(Codec::Default, stream);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged(file.begin(), file.begin() + 32);
    const size_t length = rng() % 200;
    for (size_t k = 0; k < length; ++k) damaged.push_back(static_cast<uint8_t>(rng()));
    if (trial % 2 == 0 && damaged.size() >= 36) {
      damaged[32] = 'P';
      damaged[33] = 'A';
      damaged[34] = 'G';
      damaged[35] = 'E';
    }
    const Result r = decompress(damaged);
    EXPECT_NE(r.status, Status::Ok);
    const Inspection seen = inspect(damaged);
    EXPECT_NE(seen.status, Status::Ok);
  }
}

// A page record that claims a larger plane than its payload can code (its own CRC made to match)
// is refused from the record, before anything is allocated for it, as a single image's header
// is; the page before it is still written to a stream.
TEST(DocumentHostile, APageClaimingMoreThanItsPayloadCodesIsRefused) {
  for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
    SCOPED_TRACE(codecName(codec));
    Bytes stream;
    Bytes file = smallDocument(codec, stream);
    const size_t second = recordStarts(file)[1];
    const uint32_t headerSize = test::plain::le32(file, second + 20);
    putLe32(file, second + 16, 0xFFFFFFF0u);  // planeSize
    const uint32_t width = test::plain::le32(file, second + 24);
    putLe32(file, second + 28, (0xFFFFFFF0u - headerSize) / width);  // height
    putLe32(file, second + 36, test::plain::crc32c(&file[second], 36));
    const Result r = decompress(file);
    EXPECT_EQ(r.status, Status::WrongInput);
    EXPECT_NE(r.reason.find("page 2: "), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("cannot come from"), std::string::npos) << r.reason;
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(inspect(file).status, Status::WrongInput);

    Bytes written;
    const StreamResult piped = decompressStream(
        [&file, at = size_t{0}](std::span<uint8_t> buffer) mutable {
          const size_t count = std::min(buffer.size(), file.size() - at);
          std::copy_n(file.begin() + static_cast<ptrdiff_t>(at), count, buffer.begin());
          at += count;
          return std::optional<size_t>(count);
        },
        [&written](std::span<const uint8_t> b) {
          written.insert(written.end(), b.begin(), b.end());
          return true;
        });
    EXPECT_EQ(piped.status, Status::WrongInput);
    const size_t firstPage = test::plain::le32(file, 32 + 20) +
                             size_t{(test::plain::le32(file, 32 + 24) + 7) / 8} *
                                 test::plain::le32(file, 32 + 28);
    EXPECT_EQ(written, Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(firstPage)));
  }
}

// Earlier releases compare the format field with the values they know: a document header is
// none of them, however the rest of it reads.
TEST(DocumentHostile, DocumentHeaderCarriesAFormatNoEarlierReleaseKnows) {
  Bytes stream;
  const Bytes file = smallDocument(Codec::Mixing, stream);
  const uint32_t format = test::plain::le32(file, 24);
  for (const uint32_t known : {1u, 2u, 0x101u, 0x102u}) EXPECT_NE(format, known);
  EXPECT_NE(format >> 16, 0u) << "the second release refuses a format with upper bytes set";
}

}  // namespace
}  // namespace drel
