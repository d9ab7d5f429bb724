// Mixing codec, documents: the file's size for each length of chain, so that the bytes saved
// by longer chains can be weighed against the threads that shorter ones leave at work. Every
// document is decoded again and compared byte for byte with its input stream.
//
//     drel_chain_bench STREAM.pbm [-jN] [pages per chain ...]   (default 8 16 0; 0: one chain)
//
// Prints one line per length: the length, the bytes of the document and the encode and decode
// seconds (on N threads, by default every CPU).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drel/drel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STREAM.pbm [-jN] [pages per chain ...]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<uint8_t> stream(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  if (!in || stream.empty()) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 2;
  }
  std::vector<uint32_t> lengths;
  unsigned jobs = 0;
  for (int k = 2; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.starts_with("-j")) {
      jobs = static_cast<unsigned>(std::atoi(arg.c_str() + 2));
    } else {
      lengths.push_back(static_cast<uint32_t>(std::atoi(arg.c_str())));
    }
  }
  if (lengths.empty()) lengths = {8, 16, 0};

  for (const uint32_t length : lengths) {
    drel::CompressOptions options;
    options.codec = drel::Codec::Mixing;
    options.jobs = jobs;
    // A chain of every page: more than any document here holds.
    options.chainPages = length == 0 ? UINT32_MAX : length;
    const auto start = std::chrono::steady_clock::now();
    const drel::Result packed = drel::compress(stream, options);
    const auto encoded = std::chrono::steady_clock::now();
    if (packed.status != drel::Status::Ok) {
      std::fprintf(stderr, "%s, chains of %u: %s\n", argv[1], length, packed.reason.c_str());
      return 1;
    }
    const drel::Result restored = drel::decompress(packed.data, drel::DecompressOptions{jobs});
    const auto decoded = std::chrono::steady_clock::now();
    if (restored.status != drel::Status::Ok || restored.data != stream) {
      std::fprintf(stderr, "%s, chains of %u: does not come back\n", argv[1], length);
      return 1;
    }
    std::printf("%u %zu %.3f %.3f\n", length, packed.data.size(),
                std::chrono::duration<double>(encoded - start).count(),
                std::chrono::duration<double>(decoded - encoded).count());
  }
  return 0;
}
