// Mixing codec benchmark: payload size and median encode and decode time per page on the eight
// CCITT fax pages (when the corpus folder is present; DREL_CORPUS names another) and on a blank
// 600-dpi A4 page, beside the default codec on the same pages. Every page's round trip is
// checked before it is timed. Times are medians of the rounds; the summary adds the mean of
// each page's fastest round, which a busy machine disturbs less.
//
//     drel_mixing_bench [rounds, default 5] [page name ...]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "codec_default/default_codec.h"
#include "codec_mixing/mixing_codec.h"
#include "common/packed_plane.h"
#include "image/pixel_plane.h"

namespace {

using drel::ByteBuffer;
using Clock = std::chrono::steady_clock;

// The shape's planeSize equals plane.size(), header bytes included. The packed form is both the
// encoder's input and the reference a decoded page is compared with.
struct Page {
  std::string name;
  drel::PlaneShape shape;
  ByteBuffer plane;
  ByteBuffer packed;  // the plane as the codecs take it
};

// Takes the file by value because planeOf prepares it in place; the header fields are therefore
// read first. An unrecognised file returns false and leaves the page as it was.
bool loadPage(const std::string& name, ByteBuffer file, Page& page) {
  const auto info = drel::recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
  if (!info) return false;
  page.name = name;
  page.plane = drel::bench::planeOf(file, *info);
  page.shape = {info->headerSize, info->width, static_cast<uint32_t>(page.plane.size())};
  // The buffer gets its full size from the shape before packPlane fills it, so the shape must be
  // set by now.
  page.packed.resize(drel::packedSizeOf(page.shape));
  drel::packPlane(page.shape, page.plane.data(), page.packed);
  return true;
}

// An empty list selects every page. A corpus file that cannot be opened or recognised is skipped
// without a message, so a run without the corpus still has the blank page.
std::vector<Page> loadPages(const std::vector<std::string>& only) {
  const char* env = std::getenv("DREL_CORPUS");
  const std::string folder = env ? env : DREL_DEFAULT_CORPUS;
  std::vector<Page> pages;
  const auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  for (int k = 1; k <= 8; ++k) {
    const std::string name = "ccitt" + std::to_string(k);
    std::ifstream in(folder + "/" + name + ".pbm", std::ios::binary);
    Page page;
    if (in && wanted(name) &&
        loadPage(name, ByteBuffer{std::istreambuf_iterator<char>(in), {}}, page)) {
      pages.push_back(std::move(page));
    }
  }
  if (wanted("blankA4")) {
    const std::string header = "P4\n4960 7016\n";
    ByteBuffer file(header.begin(), header.end());
    // P4 packs eight pixels to a byte, so a row takes 4960 / 8 = 620 bytes and the page 620 * 7016
    // = 4349920 zero bytes, all white.
    file.resize(file.size() + size_t{620} * 7016, 0);
    Page page;
    loadPage("blankA4", file, page);
    pages.push_back(std::move(page));
  }
  return pages;
}

// Sorts its own copy, so the caller's times keep their order. An even count gives the upper of the
// two middle values: with 4 rounds, index 2, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall time of one call. For the encoders it includes allocating the new payload and releasing the
// one it replaces.
template <class F>
double timeMs(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

ByteBuffer defaultEncode(const Page& page) {
  return drel::DefaultCodec::encode(page.shape, page.packed);
}

void defaultDecode(const Page& page, const ByteBuffer& payload, std::span<uint8_t> packed) {
  drel::DefaultCodec::decode(page.shape, payload, packed);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which max raises to 1. At least one round always
  // runs, so min_element below has an element to point to.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The min keeps the range valid without arguments: argc 1 gives an empty range, and so does argc
  // 2, where only the rounds are given.
  const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  const std::vector<Page> pages = loadPages(only);
  bool ok = true;
  uint64_t total = 0;
  uint64_t totalDefault = 0;
  double encodeSum = 0;
  double decodeSum = 0;
  double encodeFastest = 0;  // sums of each page's fastest run: steadier on a busy machine
  double decodeFastest = 0;
  std::printf("%-8s %9s %9s %9s %9s %9s %9s\n", "page", "mixing", "enc ms", "dec ms", "default",
              "enc ms", "dec ms");
  for (const Page& page : pages) {
    ByteBuffer payload = drel::MixingCodec::encode(page.shape, page.packed);
    // The 16 bytes past the packed plane act as a guard: the decoder gets a span that ends before
    // them, and a changed 0xA5 shows it wrote too far.
    ByteBuffer guarded(page.packed.size() + 16, 0xA5);
    const std::span<uint8_t> back = std::span<uint8_t>(guarded).first(page.packed.size());
    drel::MixingCodec::decode(page.shape, payload, back);
    // Evaluated before the timed rounds, since those decode into the same buffer, the default
    // codec's decoder included.
    const bool same =
        std::equal(page.packed.begin(), page.packed.end(), back.begin()) &&
        std::all_of(guarded.end() - 16, guarded.end(), [](uint8_t b) { return b == 0xA5; });
    // A mismatch does not stop the run: the page is still timed, its row is marked and the exit
    // status becomes 1.
    ok = ok && same;
    std::vector<double> enc, dec, encDefault, decDefault;
    ByteBuffer payloadDefault;
    for (int r = 0; r < rounds; ++r) {
      // The four timings take turns within a round, so a slow spell of the machine tends to touch
      // both codecs.
      enc.push_back(timeMs([&] { payload = drel::MixingCodec::encode(page.shape, page.packed); }));
      dec.push_back(timeMs([&] { drel::MixingCodec::decode(page.shape, payload, back); }));
      encDefault.push_back(timeMs([&] { payloadDefault = defaultEncode(page); }));
      decDefault.push_back(timeMs([&] { defaultDecode(page, payloadDefault, back); }));
    }
    std::printf("%-8s %9zu %9.1f %9.1f %9zu %9.1f %9.1f%s\n", page.name.c_str(), payload.size(),
                median(enc), median(dec), payloadDefault.size(), median(encDefault),
                median(decDefault), same ? "" : "  ROUND TRIP FAILED");
    // A prefix test: rfind from position 0 can match only at the start, so ccitt3 counts towards
    // the totals and blankA4 does not.
    if (page.name.rfind("ccitt", 0) == 0) {
      total += payload.size();
      totalDefault += payloadDefault.size();
      encodeSum += median(enc);
      decodeSum += median(dec);
      encodeFastest += *std::min_element(enc.begin(), enc.end());
      decodeFastest += *std::min_element(dec.begin(), dec.end());
    }
  }
  std::printf(
      "ccitt total %llu bytes (default %llu); mean %.1f ms encode, %.1f ms decode per page "
      "(fastest runs: %.1f, %.1f)\n",
      static_cast<unsigned long long>(total), static_cast<unsigned long long>(totalDefault),
      encodeSum / 8, decodeSum / 8, encodeFastest / 8, decodeFastest / 8);
  // The peak covers the whole process so far, page loading and both codecs together.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set: %ld KiB\n", usage.ru_maxrss);
  return ok ? 0 : 1;
}
