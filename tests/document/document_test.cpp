// Documents: P4 streams of several pages through the stream calls and the whole-file calls,
// judged by a reader written from the format's description and by the pages themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drel/drel.h"
#include "support/glyph_lines.h"
#include "support/image_builder.h"
#include "support/independent_reader.h"
#include "support/plain_document_reader.h"

namespace drel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::makeBitmap;
using test::makePbm;
using test::Pattern;

Bytes concat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A page as it comes back: the bits past the width 0.
Bytes restoredPage(const Bytes& page) { return test::zeroBitsPastWidth(page); }

struct Page {
  uint32_t width;
  uint32_t height;
  Pattern pattern;
};

std::vector<Bytes> makePages(const std::vector<Page>& shapes, uint32_t seed) {
  std::vector<Bytes> pages;
  for (const Page& p : shapes) {
    // Odd widths get 1 bits past the width, which must come back 0.
    pages.push_back(makePbm(makeBitmap(p.width, p.height, p.pattern, seed++), {},
                            static_cast<uint8_t>(p.width % 8 != 0)));
  }
  return pages;
}

// Feeds the stream in pieces of at most `piece` bytes, as a pipe does, and counts the bytes read.
struct PieceInput {
  const Bytes* bytes;
  size_t piece;
  size_t at = 0;
  std::optional<size_t> operator()(std::span<uint8_t> buffer) {
    const size_t count = std::min({buffer.size(), piece, bytes->size() - at});
    std::copy_n(bytes->begin() + static_cast<ptrdiff_t>(at), count, buffer.begin());
    at += count;
    return count;
  }
};

struct Collected {
  Bytes bytes;
  bool operator()(std::span<const uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
};

StreamResult compressBytes(const Bytes& input, const CompressOptions& options, Bytes& out,
                           size_t piece = 4096) {
  Collected sink;
  PieceInput source{&input, piece};
  StreamResult r = compressStream(
      std::ref(source), [&sink](std::span<const uint8_t> b) { return sink(b); }, options);
  out = std::move(sink.bytes);
  return r;
}

StreamResult decompressBytes(const Bytes& input, unsigned jobs, Bytes& out, size_t piece = 4096) {
  Collected sink;
  PieceInput source{&input, piece};
  DecompressOptions options;
  options.jobs = jobs;
  StreamResult r = decompressStream(
      std::ref(source), [&sink](std::span<const uint8_t> b) { return sink(b); }, options);
  out = std::move(sink.bytes);
  return r;
}

const char* codecName(Codec codec) {
  return codec == Codec::Text ? "text" : codec == Codec::Mixing ? "mixing" : "default";
}

// Pages of different widths (odd ones and those below 8) and heights, one page to a chain and
// several, each codec, -i: every page comes back byte for byte (the bits past the width 0), the
// plain reader finds the same pages, and the file is the same for any number of threads.
TEST(Document, StreamsOfPagesComeBackPageByPage) {
  const struct {
    const char* name;
    std::vector<Page> pages;
  } cases[] = {
      {"two pages", {{64, 40, Pattern::TextLike}, {64, 40, Pattern::TextLike}}},
      {"odd widths and heights",
       {{13, 7, Pattern::Noise}, {1654, 5, Pattern::TextLike}, {1, 3, Pattern::Full}}},
      {"widths below 8", {{3, 9, Pattern::Checkerboard}, {2, 1, Pattern::Noise}}},
      {"eleven pages",
       {{40, 12, Pattern::TextLike},
        {41, 12, Pattern::TextLike},
        {40, 13, Pattern::Blank},
        {70, 2, Pattern::Noise},
        {40, 12, Pattern::TextLike},
        {9, 30, Pattern::Checkerboard},
        {40, 12, Pattern::Full},
        {40, 12, Pattern::TextLike},
        {33, 12, Pattern::TextLike},
        {40, 1, Pattern::Noise},
        {40, 12, Pattern::TextLike}}},
  };
  for (const auto& c : cases) {
    const std::vector<Bytes> pages = makePages(c.pages, 5);
    const Bytes stream = concat(pages);
    std::vector<Bytes> wanted;
    for (const Bytes& p : pages) wanted.push_back(restoredPage(p));
    for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
      for (const bool inverted : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << codecName(codec) << ", -i " << inverted);
        CompressOptions options;
        options.inverted = inverted;
        options.codec = codec;
        options.chainPages = 4;
        options.jobs = 1;
        Bytes one;
        const StreamResult packed = compressBytes(stream, options, one, 1000);
        ASSERT_EQ(packed.status, Status::Ok) << packed.reason;
        EXPECT_EQ(packed.summary.pages, pages.size());
        EXPECT_EQ(packed.bytesIn, stream.size());
        EXPECT_EQ(packed.bytesOut, one.size());

        options.jobs = 5;
        Bytes many;
        ASSERT_EQ(compressBytes(stream, options, many, 1 << 20).status, Status::Ok);
        EXPECT_EQ(many, one) << "the file depends on the thread count";

        const test::PlainDocument plain = test::readPlainDocument(one);
        ASSERT_EQ(plain.fault, "");
        ASSERT_EQ(plain.pages.size(), pages.size());
        for (size_t k = 0; k < pages.size(); ++k) {
          EXPECT_EQ(plain.pages[k].bytes, wanted[k]) << "page " << k;
          const uint32_t chainStart =
              codec == Codec::Mixing ? static_cast<uint32_t>(k / 4 * 4) : static_cast<uint32_t>(k);
          EXPECT_EQ(plain.pages[k].chainStart, chainStart) << "page " << k;
        }

        for (const unsigned jobs : {1u, 3u}) {
          Bytes back;
          const StreamResult restored = decompressBytes(one, jobs, back, 777);
          ASSERT_EQ(restored.status, Status::Ok) << restored.reason;
          EXPECT_EQ(back, concat(wanted));
          EXPECT_EQ(restored.summary.pages, pages.size());
          EXPECT_EQ(restored.summary.width, c.pages[0].width);
        }
        const Inspection seen = inspect(one);
        EXPECT_EQ(seen.status, Status::Ok);
        EXPECT_EQ(seen.summary.pages, pages.size());
        EXPECT_EQ(seen.summary.codec, codec);
        EXPECT_EQ(seen.summary.inverted, inverted);

        // The whole-file calls take the same path.
        const Result whole = compress(stream, options);
        ASSERT_EQ(whole.status, Status::Ok);
        EXPECT_EQ(whole.data, one);
        const Result wholeBack = decompress(one);
        ASSERT_EQ(wholeBack.status, Status::Ok);
        EXPECT_EQ(wholeBack.data, concat(wanted));
      }
    }
  }
}

// One image keeps the single-image file exactly, through the stream calls too; a page's payload
// in a document is the payload of the same page alone (the mixing codec: a chain's first page).
TEST(Document, OneImageKeepsItsFileAndPagesTheirPayloads) {
  const Bytes page = makePbm(makeBitmap(100, 30, Pattern::TextLike, 3));
  const Bytes other = makePbm(makeBitmap(57, 20, Pattern::Noise, 4));
  for (const Codec codec : {Codec::Default, Codec::Text, Codec::Mixing}) {
    SCOPED_TRACE(codecName(codec));
    CompressOptions options;
    options.codec = codec;
    const Result alone = compress(page, options);
    ASSERT_EQ(alone.status, Status::Ok);
    EXPECT_EQ(alone.summary.pages, 1u);
    Bytes streamed;
    ASSERT_EQ(compressBytes(page, options, streamed, 5).status, Status::Ok);
    EXPECT_EQ(streamed, alone.data);
    Bytes back;
    ASSERT_EQ(decompressBytes(streamed, 0, back, 3).status, Status::Ok);
    EXPECT_EQ(back, page);

    Bytes document;
    ASSERT_EQ(compressBytes(concat({page, other}), options, document).status, Status::Ok);
    // The first page's payload follows the 32-byte header and its 40-byte record.
    const Bytes payload(alone.data.begin() + 32, alone.data.end() - 8);
    ASSERT_GT(document.size(), 72 + payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), document.begin() + 72));
    EXPECT_EQ(test::plain::le32(document, 32 + 12), payload.size());
  }
}

// Bytes after the last image: kept when they come back (any width, if they are fewer than a
// row's bytes; a width that is a multiple of 8, always), else refused, naming the page.
TEST(Document, BytesAfterTheLastPageAreKeptOrRefused) {
  const Bytes a = makePbm(makeBitmap(16, 4, Pattern::Noise, 1));
  const Bytes odd = makePbm(makeBitmap(13, 4, Pattern::Noise, 2));
  const Bytes junk(40, 'j');
  const struct {
    const char* name;
    Bytes stream;
    Bytes back;  // empty: refused
    std::string reason;
  } cases[] = {
      {"even width", concat({a, a, junk}), concat({a, a, junk}), ""},
      {"odd width, one byte", concat({a, odd, {'\n'}}), concat({a, restoredPage(odd), {'\n'}}), ""},
      {"odd width, more than a row",
       concat({a, odd, junk}),
       {},
       "page 2 at byte " + std::to_string(a.size()) +
           ": bytes after the image data would not come back (width 13 is not a multiple of 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed;
    const StreamResult r = compressBytes(c.stream, {}, packed);
    if (c.back.empty()) {
      EXPECT_EQ(r.status, Status::UnsupportedImage);
      EXPECT_EQ(r.reason, c.reason);
      continue;
    }
    ASSERT_EQ(r.status, Status::Ok) << r.reason;
    EXPECT_EQ(r.summary.pages, 2u);
    Bytes back;
    ASSERT_EQ(decompressBytes(packed, 2, back).status, Status::Ok);
    EXPECT_EQ(back, c.back);
    EXPECT_EQ(test::readPlainDocument(packed).stream(), c.back);
  }
}

// Streams that are no sound document: refused with the page's number and offset, read no
// further than the page at fault (a claimed 100 GiB page is refused from its header).
TEST(Document, BadStreamsAreRefusedWithThePageAndOffset) {
  const Bytes a = makePbm(makeBitmap(24, 6, Pattern::TextLike, 1));
  const size_t at = a.size();
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  Bytes cut = a;
  cut.resize(a.size() - 5);
  const Bytes random = {0x13, 0x99, 0x02, 0x50, 0x35, 0x00, 0xF0};
  const struct {
    const char* name;
    Bytes stream;
    Status status;
    std::string reason;
    uint64_t readAtMost;  // bytes of input read before the refusal
  } cases[] = {
      {"a page cut short", concat({a, a, cut}), Status::UnsupportedImage,
       "page 3 at byte " + std::to_string(2 * at) + ": cut short, 13 of its 18 raster bytes",
       3 * at},
      {"a P5 page", concat({a, text("P5\n2 2\n255\n"), Bytes(4, 0)}), Status::UnsupportedImage,
       "page 2 at byte " + std::to_string(at) + ": a PGM (P5) file, not a P4 PBM", 1u << 17},
      {"a P1 page", concat({a, a, text("P1\n1 1\n1\n")}), Status::UnsupportedImage,
       "page 3 at byte " + std::to_string(2 * at) + ": a plain PBM (P1) file, not a P4 PBM",
       1u << 17},
      {"a page of width 0", concat({a, text("P4\n0 5\n"), a}), Status::UnsupportedImage,
       "page 2 at byte " + std::to_string(at) + ": a page of 0x5 pixels", 1u << 17},
      {"a page of height 0", concat({a, a, text("P4\n8 0\n"), a}), Status::UnsupportedImage,
       "page 3 at byte " + std::to_string(2 * at) + ": a page of 8x0 pixels", 1u << 17},
      {"a first page of width 0", concat({text("P4\n0 3\n"), a}), Status::UnsupportedImage,
       "page 1 at byte 0: a page of 0x3 pixels in a document", 1u << 17},
      {"a page of 100 GiB", concat({a, a, text("P4\n400000 2000000\n"), Bytes(1 << 20, 0)}),
       Status::InputTooLarge,
       "page 3 at byte " + std::to_string(2 * at) +
           ": a page of 400000x2000000 pixels, 100000000018 bytes, more than drel reads "
           "(4294967295)",
       2 * at + (1u << 16) + 64},
      {"random bytes between pages", concat({a, random, a}), Status::UnsupportedImage,
       "7 bytes at byte " + std::to_string(at) +
           " that are no image, between the first image and a P4 image at byte " +
           std::to_string(at + 7),
       1u << 17},
      {"a header without a height", concat({a, a, text("P4\n8 x\n")}), Status::UnsupportedImage,
       "page 3 at byte " + std::to_string(2 * at) + ": a P4 PBM header without a readable height",
       1u << 17},
  };
  for (const auto& c : cases) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", -j" << jobs);
      CompressOptions options;
      options.jobs = jobs;
      Collected sink;
      PieceInput source{&c.stream, 4096};
      const StreamResult r = compressStream(
          std::ref(source), [&sink](std::span<const uint8_t> b) { return sink(b); }, options);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.reason, c.reason);
      EXPECT_LE(source.at, c.readAtMost);
      // Nothing is taken for a document that the end record would vouch for.
      EXPECT_EQ(test::readPlainDocument(sink.bytes).fault.empty(), false);
      const Result whole = compress(c.stream);
      EXPECT_EQ(whole.status, c.status);
      EXPECT_TRUE(whole.data.empty());
    }
  }
}

// Reading and writing go page by page: the first pages' records are written before the input's
// later pages are read, and each restored page before the later records are read.
TEST(Document, PagesAreWrittenWhileTheStreamIsRead) {
  std::vector<Page> shapes(12, {200, 60, Pattern::TextLike});
  const std::vector<Bytes> pages = makePages(shapes, 9);
  const Bytes stream = concat(pages);
  for (const Codec codec : {Codec::Default, Codec::Mixing}) {
    for (const unsigned jobs : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << codecName(codec) << ", -j" << jobs);
      CompressOptions options;
      options.codec = codec;
      options.jobs = jobs;
      options.chainPages = 2;
      Collected sink;
      PieceInput source{&stream, 512};
      size_t writtenBeforeLastPage = 0;
      const StreamResult r = compressStream(
          [&](std::span<uint8_t> buffer) {
            if (source.at >= stream.size() - pages.back().size() && writtenBeforeLastPage == 0) {
              writtenBeforeLastPage = sink.bytes.size();
            }
            return source(buffer);
          },
          [&sink](std::span<const uint8_t> b) { return sink(b); }, options);
      ASSERT_EQ(r.status, Status::Ok);
      // With threads, how far the reading runs ahead depends on their speed.
      if (jobs == 1) {
        EXPECT_GT(writtenBeforeLastPage, sink.bytes.size() * 3 / 4);
      }

      PieceInput packed{&sink.bytes, 512};
      size_t restoredBeforeEnd = 0;
      Collected restored;
      DecompressOptions decompressOptions;
      decompressOptions.jobs = jobs;
      const StreamResult back = decompressStream(
          [&](std::span<uint8_t> buffer) {
            if (packed.at + 24 >= sink.bytes.size() && restoredBeforeEnd == 0) {
              restoredBeforeEnd = restored.bytes.size();
            }
            return packed(buffer);
          },
          [&restored](std::span<const uint8_t> b) { return restored(b); }, decompressOptions);
      ASSERT_EQ(back.status, Status::Ok);
      EXPECT_EQ(restored.bytes, stream);
      if (jobs == 1) {
        EXPECT_GT(restoredBeforeEnd, stream.size() * 3 / 4);
      }
    }
  }
}

// The stream calls report each page once it is written, in page order, with its own shape, on
// the caller's thread; decompressing, the output gets each page whole in one call, so that a
// caller takes the document page by page.
TEST(Document, EachPageIsReportedAndHandedOverWhole) {
  const std::vector<Page> shapes = {{64, 40, Pattern::TextLike},
                                    {13, 7, Pattern::Noise},
                                    {200, 3, Pattern::Checkerboard},
                                    {64, 40, Pattern::TextLike},
                                    {1, 1, Pattern::Noise}};
  const std::vector<Bytes> pages = makePages(shapes, 4);
  const Bytes stream = concat(pages);
  const std::thread::id caller = std::this_thread::get_id();
  for (const Codec codec : {Codec::Default, Codec::Mixing}) {
    for (const unsigned jobs : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << codecName(codec) << ", -j" << jobs);
      CompressOptions options;
      options.codec = codec;
      options.jobs = jobs;
      options.chainPages = 2;
      Collected packed;
      PieceInput source{&stream, 700};
      std::vector<PageReport> reports;
      StreamEvents events;
      events.pageDone = [&](const PageReport& report) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(report.bytesOut, packed.bytes.size()) << "reported before it was written";
        reports.push_back(report);
      };
      const StreamResult r = compressStream(
          std::ref(source), [&packed](std::span<const uint8_t> b) { return packed(b); }, options,
          events);
      ASSERT_EQ(r.status, Status::Ok);
      ASSERT_EQ(reports.size(), pages.size());
      for (uint32_t k = 0; k < reports.size(); ++k) {
        EXPECT_EQ(reports[k].page, k);
        EXPECT_EQ(reports[k].summary.width, shapes[k].width);
        EXPECT_EQ(reports[k].summary.height, shapes[k].height);
        EXPECT_EQ(reports[k].summary.pages, 1u);
        EXPECT_GT(reports[k].pagesRead, k);
        EXPECT_LE(reports[k].pagesRead, pages.size());
      }
      EXPECT_EQ(r.summary.pages, pages.size());

      PieceInput back{&packed.bytes, 300};
      std::vector<Bytes> written;
      reports.clear();
      events.pageDone = [&](const PageReport& report) {
        EXPECT_EQ(report.page + 1, written.size()) << "reported apart from its bytes";
        reports.push_back(report);
      };
      DecompressOptions decompressOptions;
      decompressOptions.jobs = jobs;
      const StreamResult restored = decompressStream(
          std::ref(back),
          [&](std::span<const uint8_t> b) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            written.emplace_back(b.begin(), b.end());
            return true;
          },
          decompressOptions, events);
      ASSERT_EQ(restored.status, Status::Ok);
      ASSERT_EQ(written.size(), pages.size());
      for (size_t k = 0; k < pages.size(); ++k) EXPECT_EQ(written[k], restoredPage(pages[k]));
      EXPECT_EQ(reports.size(), pages.size());

      // The whole-file calls report the same pages and give the same files.
      std::vector<uint32_t> numbers;
      StreamEvents counting;
      counting.pageDone = [&](const PageReport& report) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        numbers.push_back(report.page);
      };
      const Result whole = compress(Bytes(stream), options, counting);
      ASSERT_EQ(whole.status, Status::Ok);
      EXPECT_EQ(whole.data, packed.bytes);
      const Result wholeBack = decompress(whole.data, decompressOptions, counting);
      ASSERT_EQ(wholeBack.status, Status::Ok);
      EXPECT_EQ(wholeBack.data, concat(written));
      EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
    }
  }
}

// A page reader gives the pages one by one, each as decoded and checked, then the outcome; it
// reads its input only while the caller waits in next(). A fault ends it after the pages before
// it, a single image comes as one page, and a reader left early stops.
TEST(Document, APageReaderGivesThePagesOneByOne) {
  const std::vector<Page> shapes = {{64, 40, Pattern::TextLike},
                                    {13, 7, Pattern::Noise},
                                    {200, 3, Pattern::Checkerboard},
                                    {64, 40, Pattern::TextLike},
                                    {1, 1, Pattern::Noise}};
  const std::vector<Bytes> pages = makePages(shapes, 6);
  CompressOptions options;
  options.codec = Codec::Mixing;
  options.chainPages = 2;
  Bytes packed;
  ASSERT_EQ(compressBytes(concat(pages), options, packed).status, Status::Ok);
  Bytes damaged = packed;
  size_t third = 32;
  for (int k = 0; k < 2; ++k) third += 40 + test::plain::le32(damaged, third + 12);
  damaged[third + 40 + 2] ^= 0x08;
  const Bytes image = makePbm(makeBitmap(30, 9, Pattern::TextLike, 1));
  const Result single = compress(image);
  ASSERT_EQ(single.status, Status::Ok);

  const struct {
    const char* name;
    const Bytes* file;
    std::vector<Bytes> wanted;
    Status status;
    std::string reason;
  } cases[] = {
      {"a document", &packed, {}, Status::Ok, ""},
      {"page 3 damaged", &damaged, {}, Status::WrongInput, "page 3: damaged: checksum mismatch"},
      {"a single image", &single.data, {image}, Status::Ok, ""},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> wanted = c.wanted;
    if (c.file != &single.data) {
      for (size_t k = 0; k < (c.status == Status::Ok ? pages.size() : 2); ++k) {
        wanted.push_back(restoredPage(pages[k]));
      }
    }
    for (const unsigned jobs : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", -j" << jobs);
      bool inNext = false;
      PieceInput source{c.file, 100};
      DecompressOptions decompressOptions;
      decompressOptions.jobs = jobs;
      PageReader reader(
          [&](std::span<uint8_t> buffer) {
            EXPECT_TRUE(inNext) << "input read while the caller was not waiting";
            return source(buffer);
          },
          decompressOptions);
      std::vector<Bytes> got;
      for (;;) {
        inNext = true;
        std::optional<Bytes> page = reader.next();
        inNext = false;
        if (!page) break;
        got.push_back(std::move(*page));
      }
      EXPECT_EQ(got, wanted);
      EXPECT_EQ(reader.result().status, c.status);
      EXPECT_EQ(reader.result().reason, c.reason);
      inNext = true;
      EXPECT_FALSE(reader.next().has_value()) << "a page after the end";
    }
  }

  // Left after its first page, and before any: the reader stops without reading on (it reads a
  // few pages ahead on one thread).
  const std::vector<Bytes> many = makePages(std::vector<Page>(30, {64, 40, Pattern::TextLike}), 1);
  Bytes longer;
  ASSERT_EQ(compressBytes(concat(many), CompressOptions{}, longer).status, Status::Ok);
  for (const bool takeOne : {true, false}) {
    PieceInput source{&longer, 100};
    DecompressOptions one;
    one.jobs = 1;
    {
      PageReader reader(std::ref(source), one);
      if (takeOne) {
        EXPECT_EQ(reader.next(), restoredPage(many[0]));
      }
    }
    EXPECT_LT(source.at, takeOne ? longer.size() / 4 : 1);
  }
}

// A page at fault in a document decoded on several threads: the one failure is reported, the
// pages before it are written whole and none after.
TEST(Document, AFailingPageStopsTheRunAfterThePagesBefore) {
  std::vector<Page> shapes(20, {64, 40, Pattern::TextLike});
  const std::vector<Bytes> pages = makePages(shapes, 2);
  Bytes packed;
  CompressOptions options;
  ASSERT_EQ(compressBytes(concat(pages), options, packed).status, Status::Ok);
  // Flip a bit in the payload of page 7 (and, to be sure of the order, page 15).
  const auto payloadOf = [&packed](uint32_t page) {
    size_t at = 32;
    for (uint32_t k = 0; k < page; ++k) at += 40 + test::plain::le32(packed, at + 12);
    return at + 40;
  };
  packed[payloadOf(6) + 3] ^= 0x10;
  packed[payloadOf(14) + 1] ^= 0x01;
  for (const unsigned jobs : {1u, 6u}) {
    SCOPED_TRACE(jobs);
    Bytes back;
    const StreamResult r = decompressBytes(packed, jobs, back);
    EXPECT_EQ(r.status, Status::WrongInput);
    EXPECT_EQ(r.reason, "page 7: damaged: checksum mismatch");
    EXPECT_EQ(back, concat({pages.begin(), pages.begin() + 6}));
    const Result whole = decompress(packed);
    EXPECT_EQ(whole.status, Status::WrongInput);
    EXPECT_TRUE(whole.data.empty());
  }
}

// An output that fails stops the run once, as CannotWrite.
TEST(Document, AFailingOutputEndsTheRun) {
  std::vector<Page> shapes(6, {64, 40, Pattern::TextLike});
  const Bytes stream = concat(makePages(shapes, 2));
  for (const size_t allowed : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(allowed);
    PieceInput source{&stream, 4096};
    size_t calls = 0;
    CompressOptions options;
    options.jobs = 3;
    const StreamResult r = compressStream(
        std::ref(source), [&](std::span<const uint8_t>) { return calls++ < allowed; }, options);
    EXPECT_EQ(r.status, Status::CannotWrite);
    EXPECT_EQ(calls, allowed + 1);
  }
}

// Pages set in one font, some with a partial byte at the end of each row: -m writes the mixing
// codec's third generation, whose chains carry the glyphs from page to page; the plain reader,
// its mixing decoder fed each chain's pages in order, finds every page.
TEST(Document, PagesOfSetTypeComeBackThroughThePlainReader) {
  std::vector<Bytes> pages;
  for (uint32_t k = 0; k < 6; ++k) {
    const test::Bitmap b = test::glyphPage(k % 2 == 0 ? 200 : 173, 60 + 7 * k, k + 1, k, 99).bitmap;
    pages.push_back(makePbm(b));
  }
  const Bytes stream = concat(pages);
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(testing::Message() << "-i " << inverted);
    CompressOptions options;
    options.inverted = inverted;
    options.codec = Codec::Mixing;
    options.chainPages = 4;
    options.jobs = 2;
    Bytes packed;
    ASSERT_EQ(compressBytes(stream, options, packed).status, Status::Ok);
    const test::PlainDocument plain = test::readPlainDocument(packed);
    ASSERT_EQ(plain.fault, "");
    EXPECT_EQ(plain.generation, 3u);
    ASSERT_EQ(plain.pages.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(plain.pages[k].bytes, restoredPage(pages[k])) << "page " << k;
      EXPECT_EQ(plain.pages[k].chainStart, k / 4 * 4) << "page " << k;
    }
  }
}

TEST(Document, AvailableJobsIsAtLeastOne) { EXPECT_GE(availableJobs(), 1u); }

}  // namespace
}  // namespace drel
