// Codec benchmark: encode and decode time per codec on the eight CCITT fax pages (when the corpus
// folder is present; DREL_CORPUS names another) or on a synthetic page. Before timing, every page
// is checked: its payload sizes against the sizes a correct build writes, and its round trip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec_default/default_codec.h"
#include "codec_text/text_codec.h"
#include "image/pixel_plane.h"

namespace {

using drel::ByteBuffer;

struct Page {
  std::string name;
  uint32_t fileSize = 0;
  drel::ImageInfo info;
  ByteBuffer plane;
  uint32_t expectedDefault = 0;  // payload sizes of a correct build; 0 = unknown
  uint32_t expectedText = 0;
};

// Payload sizes for the CCITT pages, default codec and text codec.
constexpr struct {
  const char* name;
  uint32_t defaultSize, textSize;
} CorpusSizes[] = {
    {"ccitt1", 16828, 14342}, {"ccitt2", 10500, 7772},  {"ccitt3", 22876, 19959},
    {"ccitt4", 51012, 50872}, {"ccitt5", 26610, 24021}, {"ccitt6", 14455, 11350},
    {"ccitt7", 56409, 54660}, {"ccitt8", 15831, 13018},
};

bool pageFromFile(const std::string& name, ByteBuffer file, Page& page) {
  const auto info = drel::recognizeImage(file.data(), static_cast<uint32_t>(file.size()));
  if (!info) return false;
  page.name = name;
  page.fileSize = static_cast<uint32_t>(file.size());
  page.info = *info;
  page.plane = drel::imageToPlane(file, *info, false);
  return true;
}

// A 1728 x 2376 page of seeded text-like runs, for machines without the corpus.
ByteBuffer syntheticPage() {
  const std::string header = "P4\n1728 2376\n";
  ByteBuffer file(header.begin(), header.end());
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < 2376; ++y) {
    const bool inkRow = (y / 24) % 2 == 0 && y % 24 < 16;
    for (uint32_t x = 0; x < 1728 / 8; ++x) {
      file.push_back(inkRow && rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0);
    }
  }
  return file;
}

std::vector<Page> loadPages() {
  const char* env = std::getenv("DREL_CORPUS");
  const std::string folder = env ? env : DREL_DEFAULT_CORPUS;
  std::vector<Page> pages;
  for (const auto& entry : CorpusSizes) {
    std::ifstream in(folder + "/" + entry.name + ".pbm", std::ios::binary);
    if (!in) continue;
    Page page;
    if (pageFromFile(entry.name, ByteBuffer{std::istreambuf_iterator<char>(in), {}}, page)) {
      page.expectedDefault = entry.defaultSize;
      page.expectedText = entry.textSize;
      pages.push_back(std::move(page));
    }
  }
  if (pages.empty()) {
    Page page;
    pageFromFile("synthetic", syntheticPage(), page);
    pages.push_back(std::move(page));
  }
  return pages;
}

template <class Codec>
uint32_t encode(const Page& page, ByteBuffer& payload) {
  drel::CodecJob job;
  job.input = page.plane.data();
  job.inputLength = static_cast<uint32_t>(page.plane.size());
  job.headerSize = page.info.headerSize;
  job.width = page.info.width;
  return Codec::compress(job, payload);
}

template <class Codec>
void decode(const Page& page, const ByteBuffer& payload, ByteBuffer& plane) {
  drel::CodecJob job;
  job.input = payload.data();
  job.inputLength = static_cast<uint32_t>(payload.size());
  job.output = plane.data();
  job.outputLength = static_cast<uint32_t>(page.plane.size());
  job.headerSize = page.info.headerSize;
  job.width = page.info.width;
  Codec::decompress(job);
}

// Payload size and round trip of every page; returns false on any mismatch.
template <class Codec>
bool checkPages(const std::vector<Page>& pages, const char* codecName, bool text) {
  bool ok = true;
  uint64_t total = 0;
  for (const Page& page : pages) {
    ByteBuffer payload;
    const uint32_t size = encode<Codec>(page, payload);
    ByteBuffer back(page.plane.size());
    decode<Codec>(page, payload, back);
    const uint32_t expected = text ? page.expectedText : page.expectedDefault;
    const bool sizeOk = expected == 0 || size == expected;
    const bool roundTrip = back == page.plane;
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

template <class Codec>
void encodeBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  ByteBuffer payload;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode<Codec>(page, payload));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.fileSize);
  state.counters["payload"] = static_cast<double>(payload.size());
}

template <class Codec>
void decodeBench(benchmark::State& state, size_t index) {
  const Page& page = pages()[index];
  ByteBuffer payload;
  encode<Codec>(page, payload);
  ByteBuffer plane(page.plane.size());
  for (auto _ : state) {
    decode<Codec>(page, payload, plane);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.fileSize);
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
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return defaultOk && textOk ? 0 : 1;
}
