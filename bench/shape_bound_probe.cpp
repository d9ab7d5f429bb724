// Decompression-bomb cost of the mixing codec's second and third generations: payloads crafted to
// the plane bound (as short as the bound lets them claim their plane, padded with zeros), decoded
// once, with the time and peak memory per payload byte. Beside them the first generation's
// costliest kind, zeros claiming a blank plane, in the same run. One case per run, so that the
// peak memory is the case's own:
//
//     drel_shape_bound_probe CASE [log2 of the plane size, default 28] [width]
//
// Cases (w: the plane's width, a single row where none is given):
//   zeros1 zeros2 zeros3 [w] zero bytes decoded as the first, second or third generation
//   noise2 noise3 [w]        random bytes decoded as the second or third generation
//   oneShape [w]             one shape of ink (a row of 2^16 pixels, or w x 2^16 / w) placed
//                            over the whole plane, each placement its predecessor's follower
//   tinyShapes [w]           1 x 1 shapes, as many as the plane holds up to 2^22, placed nowhere
//   recency [w]              4096 1 x 1 shapes placed oldest first over the whole plane, two
//                            pixels apart: every placement moves the recency list's last shape
//                            to the front, and from the second round on is its predecessor's
//                            follower at the remembered gap
//   pairs [w]                2^20 1 x 1 shapes (at most a quarter of the plane's pixels) placed
//                            once each, oldest first: a new pair remembered every time
//   contexts3 [w]            the third generation, coded by the library's encoder from a plan:
//                            2^20 1 x 1 shapes (at most a sixteenth of the plane's pixels) placed
//                            in turn over the plane, two pixels apart: each placement of the
//                            first round a new context of every order, four follower lists;
//                            the payload is written to the file named by PROBE_PAYLOAD, and read
//                            back from it by the next run, so that the decoder's peak memory is
//                            its own
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec_mixing/mixing_codec.h"
#include "codec_mixing/shape_finder.h"
#include "common/packed_plane.h"
#include "common/plane_bound.h"
#include "support/shape_layer_writer.h"

namespace {

using drel::ByteBuffer;
using drel::PlaneShape;
using W = drel::test::LayerWriter;

struct Crafted {
  PlaneShape shape;
  ByteBuffer payload;
  uint32_t generation = 2;
};

// The fewest payload bytes that may claim `shape`.
uint64_t fewestBytes(const PlaneShape& shape) {
  const drel::PlaneBound bound = drel::MixingCodec::planeBound(shape.width);
  uint64_t low = 1;
  uint64_t high = uint64_t{1} << 32;
  while (low < high) {
    const uint64_t mid = (low + high) / 2;
    if (drel::maxPlaneBytes(bound, shape.headerSize, mid) >= shape.planeSize) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// The payload padded with zeros to the fewest bytes that may claim its plane.
Crafted padded(const PlaneShape& shape, ByteBuffer payload, uint32_t generation = 2) {
  const uint64_t fewest = fewestBytes(shape);
  if (payload.size() < fewest) payload.resize(fewest, 0);
  return {shape, std::move(payload), generation};
}

// A shape of `width` x `height` ink pixels.
std::vector<std::string> inkBox(uint64_t width, uint64_t height) {
  return std::vector<std::string>(height, std::string(width, '#'));
}

// One shape as large as 2^16 pixels allow, placed row band by row band over the plane: each
// placement after the second its predecessor's follower at the remembered gap and step.
Crafted oneShape(const PlaneShape& shape, uint64_t width, uint64_t rows) {
  const uint64_t sw = std::min<uint64_t>(width, 1 << 16);
  const uint64_t sh = std::min<uint64_t>(rows, std::max<uint64_t>(1, (1 << 16) / sw));
  const uint64_t across = width / sw;
  const uint64_t down = rows / sh;
  W w;
  w.number(W::NewShapes, 1);
  w.shape(inkBox(sw, sh));
  w.number(W::Placements, across * down);
  // The first placement names its shape by rank and its place from (0, 0); the second finds no
  // follower and no remembered pair, and codes its gap and step; every later one finds both,
  // except where a band of several placements starts a new line.
  for (uint64_t band = 0; band < down; ++band) {
    for (uint64_t k = 0; k < across; ++k) {
      if (band == 0 && k == 0) {
        w.number(W::Rank, 0);
        w.signedNumber(W::LineX, 0);
        w.signedNumber(W::LineY, static_cast<int64_t>(sh - 1));
        continue;
      }
      const bool second = across > 1 ? band == 0 && k == 1 : band == 1;
      if (second) {
        w.number(W::Rank, 0);
        w.bit(W::NewLine, 0);
        w.signedNumber(W::Gap, across > 1 ? 0 : -static_cast<int64_t>(sw));
        w.signedNumber(W::Step, across > 1 ? 0 : static_cast<int64_t>(sh));
        continue;
      }
      w.bit(W::FollowerHit, 1);
      if (across > 1 && k == 0) {
        w.bit(W::PairHit, 0);
        w.bit(W::NewLine, 1);
        w.signedNumber(W::LineX, 0);
        w.signedNumber(W::LineY, static_cast<int64_t>(sh));
      } else {
        w.bit(W::PairHit, 1);
      }
    }
  }
  return padded(shape, w.finish());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: drel_shape_bound_probe CASE [log2 size] [width]\n");
    return 2;
  }
  const std::string name = argv[1];
  const int log2Size = argc > 2 ? std::atoi(argv[2]) : 28;
  const uint32_t width = argc > 3 ? static_cast<uint32_t>(std::atoll(argv[3])) : 0xFFFFFFFFu;
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1} << log2Size, 0xFFFFFFFFu));
  const PlaneShape shape{0, width, size};
  const uint64_t rowLength = std::min(width, size);
  struct {
    uint64_t pixels, width, rows;
  } layout{size, rowLength, (uint64_t{size} + rowLength - 1) / rowLength};

  Crafted c;
  if (name == "zeros1" || name == "zeros2" || name == "zeros3") {
    c = padded(shape, {}, static_cast<uint32_t>(name[5] - '0'));
  } else if (name == "noise2" || name == "noise3") {
    c = padded(shape, {}, static_cast<uint32_t>(name[5] - '0'));
    std::mt19937 random(20);
    for (uint8_t& b : c.payload) b = static_cast<uint8_t>(random());
  } else if (name == "oneShape") {
    c = oneShape(shape, layout.width, layout.rows);
  } else if (name == "tinyShapes") {
    // As many 1 x 1 shapes as the plane's area allows, each 3 cheap decisions.
    const uint64_t n = std::min<uint64_t>(layout.pixels, 1 << 22);
    W w;
    w.number(W::NewShapes, n);
    for (uint64_t k = 0; k < n; ++k) w.shape({"#"});
    w.number(W::Placements, 0);
    c = padded(shape, w.finish());
  } else if (name == "recency" || name == "pairs") {
    // n 1 x 1 shapes; the placements walk along the first row (gap 1: a pixel apart, so that no
    // ring overlaps ink), wrapping onto the next row band as a new line.
    const uint64_t n = name == "recency" ? 4096 : std::min<uint64_t>(layout.pixels / 4, 1 << 20);
    const uint64_t perRow = (layout.width + 1) / 2;
    const uint64_t grid = perRow * ((layout.rows + 1) / 2);
    const uint64_t placements = name == "recency" ? grid : std::min(n, grid);
    W w;
    w.number(W::NewShapes, n);
    for (uint64_t k = 0; k < n; ++k) w.shape({"#"});
    w.number(W::Placements, placements);
    // Placed oldest first, the shapes come round as n - 1, n - 2, ..., 0, n - 1, ...: the one
    // at rank n - 1 is placed, and the list turns by one. What each placement finds follows.
    std::vector<uint32_t> follower(n, 0xFFFFFFFFu);
    uint32_t previous = 0xFFFFFFFFu;
    std::vector<std::vector<uint32_t>> remembered(n);
    for (uint64_t k = 0; k < placements; ++k) {
      const uint64_t rank = n - 1;
      const auto s = static_cast<uint32_t>(n - 1 - k % n);
      if (previous != 0xFFFFFFFFu && follower[previous] != 0xFFFFFFFFu) {
        const int hit = follower[previous] == s ? 1 : 0;
        w.bit(W::FollowerHit, hit);
        if (hit == 0) w.number(W::Rank, rank);
      } else {
        w.number(W::Rank, rank);
      }
      const bool lineStart = k % perRow == 0;
      if (k == 0) {
        w.signedNumber(W::LineX, 0);
        w.signedNumber(W::LineY, 0);
      } else {
        auto& mine = remembered[previous];
        const bool known = std::find(mine.begin(), mine.end(), s) != mine.end();
        if (known) w.bit(W::PairHit, lineStart ? 0 : 1);
        if (lineStart) {
          w.bit(W::NewLine, 1);
          w.signedNumber(W::LineX, 0);
          w.signedNumber(W::LineY, 2);
        } else if (!known) {
          w.bit(W::NewLine, 0);
          w.signedNumber(W::Gap, 1);
          w.signedNumber(W::Step, 0);
          mine.push_back(s);
        }
      }
      if (previous != 0xFFFFFFFFu) follower[previous] = s;
      previous = s;
    }
    c = padded(shape, w.finish());
  } else if (name == "contexts3" && std::getenv("PROBE_PAYLOAD") != nullptr &&
             std::fopen(std::getenv("PROBE_PAYLOAD"), "rb") != nullptr) {
    std::FILE* in = std::fopen(std::getenv("PROBE_PAYLOAD"), "rb");
    ByteBuffer payload;
    for (int b = std::fgetc(in); b != EOF; b = std::fgetc(in))
      payload.push_back(static_cast<uint8_t>(b));
    std::fclose(in);
    c = {shape, std::move(payload), 3};
  } else if (name == "contexts3") {
    // Dots on every other row and column; the plan names them in turn, shape k % n.
    const uint64_t n = std::min<uint64_t>(layout.pixels / 16, 1 << 20);
    std::vector<uint8_t> plane(layout.pixels, 1);
    drel::ShapePlan plan;
    plan.newShapes.assign(n, drel::Shape{1, 1, {1}});
    uint64_t k = 0;
    for (uint64_t row = 0; row + 1 < layout.rows; row += 2) {
      for (uint64_t column = 0; column + 1 < layout.width; column += 2) {
        plane[row * layout.width + column] = 0;
        plan.placements.push_back({static_cast<uint32_t>(k++ % n), column, row});
      }
    }
    ByteBuffer packedPlane(drel::packedSizeOf(shape));
    drel::packPlane(shape, plane.data(), packedPlane);
    drel::MixingChain chain(drel::PredictedShapeMixingGeneration);
    c = {shape, chain.encode(shape, packedPlane, plan), 3};
    if (const char* path = std::getenv("PROBE_PAYLOAD"); path != nullptr) {
      std::FILE* out = std::fopen(path, "wb");
      std::fwrite(c.payload.data(), 1, c.payload.size(), out);
      std::fclose(out);
      std::printf("%s: %zu payload bytes written to %s\n", name.c_str(), c.payload.size(), path);
      return 0;
    }
  } else {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }

  ByteBuffer packed(drel::packedSizeOf(c.shape));
  const auto start = std::chrono::steady_clock::now();
  if (c.generation == 1) {
    drel::MixingCodec::decode(c.shape, c.payload, packed);
  } else if (c.generation == 2) {
    drel::ShapeMixingCodec::decode(c.shape, c.payload, packed);
  } else {
    drel::PredictedShapeMixingCodec::decode(c.shape, c.payload, packed);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double bytes = static_cast<double>(c.payload.size());
  const double rssKb = static_cast<double>(usage.ru_maxrss);
  std::printf(
      "%-11s width %10u plane %10u  payload %8zu  %10.1f ms %8.3f ms/B  %9.0f KiB"
      " %8.1f KiB/B\n",
      name.c_str(), c.shape.width, c.shape.planeSize, c.payload.size(), ms, ms / bytes, rssKb,
      rssKb / bytes);
  return 0;
}
