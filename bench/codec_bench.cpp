// Codec benchmark: encode and decode time per codec on the eight CCITT fax pages (when the corpus
// folder is present; DREL_CORPUS names another), and always on two generated fax-like pages of
// one text at 200 and 600 dpi, which show whether the cost per pixel stays the same on a page
// nine times larger. Before timing, every page is checked: its payload sizes against the sizes
// a correct build writes (corpus pages), and its round trip. Each run reports bytes/s of the
// 1-bit image file, pixels/s and ns per pixel.
//
// Besides the codecs, what compression adds around them to keep a file exact and checked: the
// CRC-32C of the restored file (by the instruction and by the table), and the whole check (the
// plane turned back into the file, compared with the input, and its CRC), to be set against a
// page's encode time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "common/crc32c.h"
#include "common/packed_plane.h"
#include "image/pixel_plane.h"
#include "support/image_builder.h"

namespace {

using drel::ByteBuffer;

struct Page {
  std::string name;
  uint32_t fileSize = 0;
  drel::ImageInfo info;
  ByteBuffer file;
  ByteBuffer plane;
  ByteBuffer packed;             // the plane as the codecs take it
  uint32_t expectedDefault = 0;  // payload sizes of a correct build; 0 = unknown
  uint32_t expectedText = 0;
};

// A CCITT page's name and the payload sizes of a correct build, default codec and text codec.
struct CorpusSizes {
  std::string name;
  uint32_t defaultSize = 0, textSize = 0;
};

// The table of bench/ccitt_payload_sizes.txt, which the corpus check script reads as well.
std::vector<CorpusSizes> corpusSizes() {
  std::ifstream in(DREL_PAYLOAD_SIZES);
  std::vector<CorpusSizes> sizes;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CorpusSizes entry;
    if (fields >> entry.name >> entry.defaultSize >> entry.textSize) sizes.push_back(entry);
  }
  if (sizes.empty()) std::fprintf(stderr, "no payload sizes in %s\n", DREL_PAYLOAD_SIZES);
  return sizes;
}

bool pageFromFile(const std::string& name, ByteBuffer file, Page& page) {
  const auto info = drel::recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
  if (!info) return false;
  page.name = name;
  page.fileSize = static_cast<uint32_t>(file.size());
  page.info = *info;
  page.file = file;
  page.plane = drel::bench::planeOf(file, *info);
  const drel::PlaneShape shape{info->headerSize, info->width,
                               static_cast<uint32_t>(page.plane.size())};
  page.packed.resize(drel::packedSizeOf(shape));
  drel::packPlane(shape, page.plane.data(), page.packed);
  return true;
}

// A fax-like P4 page at `dpi`: lines of text whose glyphs are seeded strokes, all sizes in
// inches, so that the 200-dpi and 600-dpi pages show one text at two resolutions.
ByteBuffer faxLikePage(uint32_t width, uint32_t height, uint32_t dpi) {
  const auto px = [dpi](double inches) { return static_cast<uint32_t>(inches * dpi + 0.5); };
  std::vector<uint8_t> ink(size_t{width} * height, 0);
  const auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    for (uint32_t y = y0; y < std::min(y0 + h, height); ++y) {
      for (uint32_t x = x0; x < std::min(x0 + w, width); ++x) ink[size_t{y} * width + x] = 1;
    }
  };
  std::mt19937 rng(7);
  const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t margin = px(0.6);
  const uint32_t pitch = px(1.0 / 6);  // six lines to the inch
  const uint32_t glyphHeight = px(0.1);
  const uint32_t stroke = std::max(px(0.012), 1u);
  for (uint32_t top = margin; top + pitch + margin < height; top += pitch) {
    if (below(7) == 0) continue;  // a blank line now and then
    uint32_t x = margin;
    const uint32_t lineEnd = width - margin - below(width / 3);
    while (x + px(0.08) < lineEnd) {
      if (below(6) == 0) {  // a space between words
        x += px(0.06);
        continue;
      }
      const uint32_t glyphWidth = px(0.04) + below(px(0.04) + 1);
      // Two to four strokes: verticals, horizontals and an ascender or descender.
      const uint32_t strokes = 2 + below(3);
      for (uint32_t k = 0; k < strokes; ++k) {
        switch (below(4)) {
          case 0:
            fill(x + below(glyphWidth), top, stroke, glyphHeight);
            break;
          case 1:
            fill(x, top + below(glyphHeight), glyphWidth, stroke);
            break;
          case 2:
            fill(x + below(glyphWidth), top - glyphHeight / 2, stroke, glyphHeight * 3 / 2);
            break;
          default:
            fill(x + glyphWidth / 2, top + below(glyphHeight), glyphWidth / 2, stroke);
            break;
        }
      }
      x += glyphWidth + px(0.015);
    }
  }
  return drel::test::makePbm({width, height, std::move(ink)}, {}, 0);
}

std::vector<Page> loadPages() {
  const char* env = std::getenv("DREL_CORPUS");
  const std::string folder = env ? env : DREL_DEFAULT_CORPUS;
  std::vector<Page> pages;
  for (const CorpusSizes& entry : corpusSizes()) {
    std::ifstream in(folder + "/" + entry.name + ".pbm", std::ios::binary);
    if (!in) continue;
    Page page;
    if (pageFromFile(entry.name, ByteBuffer{std::istreambuf_iterator<char>(in), {}}, page)) {
      page.expectedDefault = entry.defaultSize;
      page.expectedText = entry.textSize;
      pages.push_back(std::move(page));
    }
  }
  // One text at fax resolution (the CCITT pages' size) and at 600 dpi (A4), with the payload
  // sizes of a correct build (default codec, text codec).
  constexpr struct {
    const char* name;
    uint32_t width, height, dpi, defaultSize, textSize;
  } Generated[] = {{"fax200dpi", 1728, 2376, 200, 20787, 18075},
                   {"a4600dpi", 4960, 7016, 600, 48057, 32006}};
  for (const auto& g : Generated) {
    Page page;
    pageFromFile(g.name, faxLikePage(g.width, g.height, g.dpi), page);
    page.expectedDefault = g.defaultSize;
    page.expectedText = g.textSize;
    pages.push_back(std::move(page));
  }
  return pages;
}

drel::PlaneShape shapeOf(const Page& page) {
  return {page.info.headerSize, page.info.width, static_cast<uint32_t>(page.plane.size())};
}

template <class Codec>
uint32_t encode(const Page& page, ByteBuffer& payload) {
  payload = Codec::encode(shapeOf(page), page.packed);
  return static_cast<uint32_t>(payload.size());
}

template <class Codec>
void decode(const Page& page, const ByteBuffer& payload, ByteBuffer& packed) {
  Codec::decode(shapeOf(page), payload, packed);
}

// Payload size and round trip of every page; returns false on any mismatch.
template <class Codec>
bool checkPages(const std::vector<Page>& pages, const char* codecName, bool text) {
  bool ok = true;
  uint64_t total = 0;
  for (const Page& page : pages) {
    ByteBuffer payload;
    const uint32_t size = encode<Codec>(page, payload);
    ByteBuffer back(page.packed.size());
    decode<Codec>(page, payload, back);
    const uint32_t expected = text ? page.expectedText : page.expectedDefault;
    const bool sizeOk = expected == 0 || size == expected;
    const bool roundTrip = back == page.packed;
    ok = ok && sizeOk && roundTrip;
    total += size;
    std::printf("%-8s %-7s payload %7u bytes (expected %s) round trip %s\n", page.name.c_str(),
                codecName, size, expected ? std::to_string(expected).c_str() : "-",
                roundTrip ? "ok" : "FAILED");
  }
  std::printf("%-8s %-7s payload %7llu bytes in all\n", "total", codecName,
              static_cast<unsigned long long>(total));
  return ok;
}

const std::vector<Page>& pages() {
  static const std::vector<Page> loaded = loadPages();
  return loaded;
}

// Bytes/s of the image file, pixels/s and the time per pixel.
void setRates(benchmark::State& state, const Page& page) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.fileSize);
  const double pixels = static_cast<double>(page.info.width) * page.info.height;
  state.counters["pixels/s"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
  // Shown as time per pixel (6.2ns); JSON output gives seconds.
  state.counters["per_pixel"] = benchmark::Counter(
      pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Codec>
void encodeBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  ByteBuffer payload;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode<Codec>(page, payload));
  }
  setRates(state, page);
  state.counters["payload"] = static_cast<double>(payload.size());
}

template <class Codec>
void decodeBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  ByteBuffer payload;
  encode<Codec>(page, payload);
  ByteBuffer packed(page.packed.size());
  for (auto _ : state) {
    decode<Codec>(page, payload, packed);
    benchmark::ClobberMemory();
  }
  setRates(state, page);
}

template <uint32_t (*Crc)(std::span<const uint8_t>, uint32_t)>
void crcBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  for (auto _ : state) benchmark::DoNotOptimize(Crc(page.file, 0));
  setRates(state, page);
}

// Compression's own check of a page whose width is not a multiple of 8: the prepared file's
// loss found, the file finished and checksummed, and prepared again.
void checkBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  const drel::PlaneShape shape{page.info.headerSize, page.info.width,
                               static_cast<uint32_t>(page.plane.size())};
  ByteBuffer file = page.file;
  drel::prepareImage(file, page.info, false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(drel::lossOfPrepared(file, page.info, false));
    drel::finishImage(file, shape, page.info.format, false);
    benchmark::DoNotOptimize(drel::crc32c(file));
    drel::prepareImage(file, page.info, false);
  }
  setRates(state, page);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool defaultOk = checkPages<drel::DefaultCodec>(pages(), "default", false);
  const bool textOk = checkPages<drel::TextCodec>(pages(), "text", true);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set after the checks: %ld KiB\n\n", usage.ru_maxrss);

  for (size_t k = 0; k < pages().size(); ++k) {
    const std::string& name = pages()[k].name;
    benchmark::RegisterBenchmark(("default/encode/" + name).c_str(),
                                 encodeBench<drel::DefaultCodec>, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("default/decode/" + name).c_str(),
                                 decodeBench<drel::DefaultCodec>, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("text/encode/" + name).c_str(), encodeBench<drel::TextCodec>, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("text/decode/" + name).c_str(), decodeBench<drel::TextCodec>, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("crc32c/" + name).c_str(), crcBench<drel::crc32c>, k)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("crc32c-table/" + name).c_str(), crcBench<drel::crc32cPortable>,
                                 k)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("lossless-check/" + name).c_str(), checkBench, k)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return defaultOk && textOk ? 0 : 1;
}
