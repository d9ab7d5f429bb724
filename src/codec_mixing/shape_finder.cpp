// Shape finder: components from the runs of each row, exact copies by hash and comparison, the
// copies worth a reference, and their placements in text-line order.
//
// A shape is held as its runs (row, start, end relative to its box, in row order, each row's runs
// left to right): that form is unique to a bitmap, so two shapes are equal exactly when their
// boxes and run lists are, and a component's runs come out of the search in that order anyway.
#include "codec_mixing/shape_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace drel {

namespace {

// Black pixels [start, end) of one row: of the plane during the search, of a shape's box after.
struct Run {
  uint32_t row;
  uint32_t start;
  uint32_t end;
  bool operator==(const Run&) const = default;
};

// An 8-connected component: its box (inclusive rows and columns), its runs in the grouped run
// list, and the hash of its shape.
struct Component {
  uint32_t top;
  uint32_t bottom;
  uint32_t left;
  uint32_t right;
  uint32_t firstRun;
  uint32_t runCount;
  uint64_t pixels;
  uint64_t hash;
  uint32_t width() const { return right - left + 1; }
  uint32_t height() const { return bottom - top + 1; }
};

constexpr uint32_t NoShape = std::numeric_limits<uint32_t>::max();

// Which copies are worth a reference. A placement costs a few bits of index and position, less
// when the pair memory hits; the pixel model pays little for a small blob (a halftone dot, a
// period) but tens of bits for a glyph's edges at 600 dpi. A shape is placed when it has at least
// this many runs and black pixels.
constexpr uint32_t MinRuns = 3;
constexpr uint64_t MinPixels = 6;
// A page places copies only if at least this share (in percent) of its components large enough
// to place are copies: 97-99% on rendered text, 80-87% on text screened into dots and under 6% on
// the fax pages, where placing them cost 0.1-30% more than the pixel model alone.
constexpr uint64_t MinCopyPercent = 90;
// Or this share, on a page whose screen specks (see countScreenSpecks) are at most that share of
// its components: clean shapes, some of them unique (14-27% on text screened into dots, 0-6% on
// clean pages, plots among them).
constexpr uint64_t MinCleanCopyPercent = 75;
constexpr uint64_t MaxScreenSpeckPercent = 8;
// Patterns (see leavePatterns): small is a box of at most this many pixels; a row, this many
// equal shapes at equal steps or more; a page of patterns, one where they are at least this share
// (in percent) of the copies.
constexpr uint64_t MaxSmallPatternArea = 30;
constexpr size_t MinPatternRow = 3;
constexpr uint64_t MinPatternPercent = 20;

// Position of the first byte of `hits` that is not 0 (hits != 0), in memory order.
inline unsigned firstByte(uint64_t hits) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(hits)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(hits)) / 8;
  }
}

// The first column from `c` (before `end`) whose pixel is `value` (0 or 1); `end` if none. Eight
// pixels a step, 32 over stretches of the other value: a word of 0 pixels is 0, of 1 pixels
// 0x0101...01.
inline uint64_t seekPixel(const uint8_t* row, uint64_t c, uint64_t end, uint8_t value) {
  constexpr uint64_t Ones = 0x0101010101010101;
  const uint64_t other = value ? 0 : Ones;
  // Paper is most of a page.
  while (c + 32 <= end) {
    uint64_t a, b, d, e;
    std::memcpy(&a, row + c, 8);
    std::memcpy(&b, row + c + 8, 8);
    std::memcpy(&d, row + c + 16, 8);
    std::memcpy(&e, row + c + 24, 8);
    if (((a ^ other) | (b ^ other) | (d ^ other) | (e ^ other)) != 0) break;
    c += 32;
  }
  while (c + 8 <= end) {
    uint64_t word;
    std::memcpy(&word, row + c, 8);
    const uint64_t hits = word ^ other;
    if (hits != 0) return c + firstByte(hits);
    c += 8;
  }
  while (c < end && row[c] != value) ++c;
  return c;
}

uint32_t rootOf(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The root is always the smaller index, so a component's root is its first run in raster order
// and every parent index is at most its child's.
void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
  a = rootOf(parent, a);
  b = rootOf(parent, b);
  if (a < b) {
    parent[b] = a;
  } else if (b < a) {
    parent[a] = b;
  }
}

uint64_t mix(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15;
  return h ^ (h >> 29);
}

uint64_t shapeHash(uint32_t width, uint32_t height, const Run* runs, size_t count) {
  uint64_t h = mix(mix(0x243F6A8885A308D3, width), height);
  for (size_t i = 0; i < count; ++i) {
    h = mix(h, uint64_t{runs[i].row} << 32 | runs[i].start);
    h = mix(h, runs[i].end);
  }
  return h;
}

// The runs of a dictionary shape's bitmap, in the same order as a component's.
std::vector<Run> runsOfShape(const Shape& shape) {
  std::vector<Run> runs;
  for (uint32_t y = 0; y < shape.height; ++y) {
    const uint8_t* row = shape.pixels.data() + size_t{y} * shape.width;
    uint64_t c = 0;
    while (true) {
      c = seekPixel(row, c, shape.width, 1);
      if (c >= shape.width) break;
      const uint64_t e = seekPixel(row, c, shape.width, 0);
      runs.push_back({y, static_cast<uint32_t>(c), static_cast<uint32_t>(e)});
      c = e;
    }
  }
  return runs;
}

// The plane's components, in raster order of their first pixel, and their runs grouped by
// component, relative to each box. Empty if the plane is beyond what 32-bit rows and run indexes
// hold (no real page comes near).
struct Components {
  std::vector<Component> list;
  std::vector<Run> runs;
};

Components findComponents(const uint8_t* pixels, uint64_t width, uint64_t pixelCount, uint8_t ink) {
  Components out;
  const uint8_t paper = ink ? 0 : 1;
  const uint64_t rows = (pixelCount + width - 1) / width;
  if (rows > std::numeric_limits<uint32_t>::max() || width > std::numeric_limits<uint32_t>::max()) {
    return out;
  }
  std::vector<Run> runs;
  std::vector<uint32_t> parent;
  // Room for a text page's runs (10-35 a row on average at 200-600 dpi), so that the lists
  // are seldom copied as they grow.
  runs.reserve(std::min<uint64_t>(rows * 64, pixelCount / 2 + 1));
  parent.reserve(runs.capacity());
  constexpr uint64_t MaxRuns = std::numeric_limits<uint32_t>::max() - 1;
  size_t previousBegin = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* row = pixels + r * width;
    const uint64_t length = std::min(width, pixelCount - r * width);
    const size_t begin = runs.size();
    uint64_t c = 0;
    while (true) {
      c = seekPixel(row, c, length, ink);
      if (c >= length) break;
      const uint64_t e = seekPixel(row, c, length, paper);
      if (runs.size() >= MaxRuns) return out;
      runs.push_back(
          {static_cast<uint32_t>(r), static_cast<uint32_t>(c), static_cast<uint32_t>(e)});
      parent.push_back(static_cast<uint32_t>(runs.size() - 1));
      c = e;
    }
    // Runs of this row touch runs of the row above whose columns, widened by one on each side
    // (the diagonal neighbours), overlap theirs.
    size_t above = previousBegin;
    for (size_t j = begin; j < runs.size(); ++j) {
      while (above < begin && runs[above].end < runs[j].start) ++above;
      for (size_t k = above; k < begin && runs[k].start <= runs[j].end; ++k) {
        unite(parent, static_cast<uint32_t>(k), static_cast<uint32_t>(j));
      }
    }
    previousBegin = begin;
  }

  // Flatten: parents come before children, so one pass in order points every run at its root.
  for (size_t i = 0; i < runs.size(); ++i) parent[i] = parent[parent[i]];
  // Number the roots in order and take the boxes. A run's entry is replaced by its component's
  // number once visited; later runs point at roots only, which are visited before them.
  std::vector<uint32_t>& label = parent;
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint32_t p = parent[i];
    if (p == i) {
      label[i] = static_cast<uint32_t>(out.list.size());
      out.list.push_back({runs[i].row, runs[i].row, runs[i].start, runs[i].end - 1, 0, 0, 0, 0});
    } else {
      // p < i: its entry already holds the component number.
      label[i] = label[p];
      Component& k = out.list[label[i]];
      k.bottom = runs[i].row;
      k.left = std::min(k.left, runs[i].start);
      k.right = std::max(k.right, runs[i].end - 1);
    }
    Component& k = out.list[label[i]];
    ++k.runCount;
    k.pixels += runs[i].end - runs[i].start;
  }
  uint32_t next = 0;
  for (Component& k : out.list) {
    k.firstRun = next;
    next += k.runCount;
  }
  out.runs.resize(runs.size());
  std::vector<uint32_t> fill(out.list.size(), 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    const uint32_t id = label[i];
    Component& k = out.list[id];
    out.runs[k.firstRun + fill[id]++] = {runs[i].row - k.top, runs[i].start - k.left,
                                         runs[i].end - k.left};
  }
  for (Component& k : out.list) {
    k.hash = shapeHash(k.width(), k.height(), out.runs.data() + k.firstRun, k.runCount);
  }
  return out;
}

// Equal components: the first of them (a component number), how many, and the dictionary shape
// they equal (NoShape for a shape new to the dictionary).
struct Group {
  uint32_t first;
  uint32_t count;
  uint32_t shape;
};

bool sameShape(const Component& a, const Component& b, const std::vector<Run>& runs) {
  return a.width() == b.width() && a.height() == b.height() && a.runCount == b.runCount &&
         std::equal(runs.data() + a.firstRun, runs.data() + a.firstRun + a.runCount,
                    runs.data() + b.firstRun);
}

bool worthPlacing(const Component& k) { return k.runCount >= MinRuns && k.pixels >= MinPixels; }

// How many specks (components too small to place) lie within a few pixels of a larger
// component's ink: the dots of a screen around and inside the pieces of screened shapes. The
// plane is cut into cells of 4 x 4 pixels; a speck counts if a cell that its box, widened by a
// pixel, meets holds ink of a larger component. The work follows the runs and the cells are a
// byte for 16 pixels, whatever the shapes' boxes are.
uint64_t countScreenSpecks(const std::vector<Component>& list, const std::vector<Run>& runs,
                           uint64_t width, uint64_t rows) {
  constexpr uint64_t Cell = 4;
  const uint64_t across = width / Cell + 1;
  std::vector<uint8_t> inked(across * (rows / Cell + 1), 0);
  for (const Component& k : list) {
    if (!worthPlacing(k)) continue;
    for (uint32_t r = k.firstRun; r < k.firstRun + k.runCount; ++r) {
      const Run& run = runs[r];
      const uint64_t y = (uint64_t{k.top} + run.row) / Cell;
      const uint64_t first = (uint64_t{k.left} + run.start) / Cell;
      const uint64_t last = (uint64_t{k.left} + run.end - 1) / Cell;
      std::fill(inked.begin() + static_cast<std::ptrdiff_t>(y * across + first),
                inked.begin() + static_cast<std::ptrdiff_t>(y * across + last + 1), uint8_t{1});
    }
  }
  uint64_t count = 0;
  for (const Component& s : list) {
    if (worthPlacing(s)) continue;
    const uint64_t top = s.top == 0 ? 0 : s.top - 1;
    const uint64_t left = s.left == 0 ? 0 : s.left - 1;
    const uint64_t bottom = std::min<uint64_t>(uint64_t{s.bottom} + 1, rows - 1);
    const uint64_t right = std::min<uint64_t>(uint64_t{s.right} + 1, width - 1);
    bool near = false;
    for (uint64_t y = top / Cell; y <= bottom / Cell && !near; ++y) {
      for (uint64_t x = left / Cell; x <= right / Cell && !near; ++x) near = inked[y * across + x];
    }
    count += near;
  }
  return count;
}

// Puts the components `chosen` in text-line order: lines top to bottom, each left to right.
// Lines are bands of rows: the rows of the components of about the typical height, less an
// eighth of each at its top and bottom (so that the tips of a line's descenders and of the next
// line's ascenders do not join two lines), merged where they overlap. Every component then joins
// the band nearest to its middle row: dots, accents and punctuation go with their line, tall ones
// with the line of their middle. (Bands of the middle halves split lines and cost 0.3% more
// bytes on rendered text; of the middle thirds 1.3%.)
void orderInLines(std::vector<uint32_t>& chosen, const std::vector<Component>& list) {
  if (chosen.empty()) return;
  std::vector<uint32_t> heights;
  heights.reserve(chosen.size());
  for (uint32_t i : chosen) heights.push_back(list[i].height());
  const auto median = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), median, heights.end());
  const uint64_t typical = *median;

  // Bands in doubled row units, so that middles stay whole numbers.
  struct Band {
    uint64_t top;
    uint64_t bottom;
  };
  std::vector<Band> cores;
  for (uint32_t i : chosen) {
    const Component& k = list[i];
    const uint64_t h = k.height();
    if (2 * h < typical || h > 3 * typical) continue;
    cores.push_back({2 * uint64_t{k.top} + h / 8, 2 * uint64_t{k.bottom} - h / 8});
  }
  std::sort(cores.begin(), cores.end(), [](const Band& a, const Band& b) {
    return a.top < b.top || (a.top == b.top && a.bottom < b.bottom);
  });
  std::vector<Band> bands;
  for (const Band& c : cores) {
    if (!bands.empty() && c.top <= bands.back().bottom) {
      bands.back().bottom = std::max(bands.back().bottom, c.bottom);
    } else {
      bands.push_back(c);
    }
  }

  std::vector<uint32_t> bandOf(list.size(), 0);
  for (uint32_t i : chosen) {
    const uint64_t middle = uint64_t{list[i].top} + list[i].bottom;
    // The first band that does not end above the middle, or the one before it if that is nearer.
    const auto after = std::lower_bound(bands.begin(), bands.end(), middle,
                                        [](const Band& b, uint64_t m) { return b.bottom < m; });
    size_t best = static_cast<size_t>(after - bands.begin());
    if (after == bands.end()) {
      best = bands.size() - 1;
    } else if (middle < after->top && after != bands.begin()) {
      const uint64_t below = after->top - middle;
      const uint64_t above = middle - (after - 1)->bottom;
      if (above <= below) --best;
    }
    bandOf[i] = static_cast<uint32_t>(best);
  }
  std::sort(chosen.begin(), chosen.end(), [&](uint32_t a, uint32_t b) {
    const Component& x = list[a];
    const Component& y = list[b];
    if (bandOf[a] != bandOf[b]) return bandOf[a] < bandOf[b];
    // Left to right by middle column; of two with the same, the lower first (an i's stem before
    // its dot). Both measured a little smaller than by left column, the higher first.
    const uint64_t xm = uint64_t{x.left} + x.right, ym = uint64_t{y.left} + y.right;
    if (xm != ym) return xm < ym;
    if (x.bottom != y.bottom) return x.bottom > y.bottom;
    return a < b;
  });
}

// Marks the copies that have an equal shape above or below them, within twice their size: the
// sign of a two-dimensional pattern (a tint, a hatched fill) rather than of a row of text.
std::vector<uint8_t> stackedCopies(const std::vector<uint32_t>& chosen,
                                   const std::vector<Component>& list,
                                   const std::vector<uint32_t>& groupOf) {
  std::vector<uint8_t> stacked(list.size(), 0);
  auto reachOf = [](const Component& k) { return 2 * uint64_t{std::max(k.width(), k.height())}; };
  // Copies by (group, cell of the reach): the neighbours within reach lie in the 3 x 3 cells
  // around. Looked up only: what the map's order is does not matter.
  auto cellKey = [](uint64_t g, uint64_t y, uint64_t x) { return mix(mix(mix(0, g), y), x); };
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
  for (uint32_t i : chosen) {
    const uint64_t reach = reachOf(list[i]);
    cells[cellKey(groupOf[i], list[i].top / reach, list[i].left / reach)].push_back(i);
  }
  for (uint32_t i : chosen) {
    const Component& k = list[i];
    const uint64_t reach = reachOf(k);
    const uint64_t cy = k.top / reach;
    const uint64_t cx = k.left / reach;
    for (uint64_t y = cy == 0 ? 0 : cy - 1; y <= cy + 1 && !stacked[i]; ++y) {
      for (uint64_t x = cx == 0 ? 0 : cx - 1; x <= cx + 1 && !stacked[i]; ++x) {
        const auto cell = cells.find(cellKey(groupOf[i], y, x));
        if (cell == cells.end()) continue;
        for (uint32_t j : cell->second) {
          const Component& o = list[j];
          const uint64_t dy = o.top > k.top ? o.top - k.top : k.top - o.top;
          const uint64_t dx = o.left > k.left ? o.left - k.left : k.left - o.left;
          if (2 * dy >= k.height() && dy <= reach && dx <= reach) stacked[i] = 1;
        }
      }
    }
  }
  return stacked;
}

// Takes the copies of two-dimensional patterns (a tint screened into dots, a dithered picture, a
// hatched fill) out of `chosen` (in line order). The pixel model predicts such patterns for much
// less than their placements cost, with the breaks these leave in its runs and matches: placing
// them made halftones 3-35% larger. A pattern copy has an equal shape above or below it, within
// twice its size, and either is small or stands in a row of three or more equal shapes at equal
// steps. (Rows of leader dots, with nothing equal above or below, and the dots of colons, being
// few, are no pattern.) A page where patterns are a fifth of the copies or more places nothing:
// what is left of a pattern costs as much as the pattern. Otherwise a new group left with fewer
// than two copies goes with the patterns.
void leavePatterns(std::vector<uint32_t>& chosen, const std::vector<Component>& list,
                   const std::vector<uint32_t>& groupOf, const std::vector<Group>& groups) {
  const std::vector<uint8_t> stacked = stackedCopies(chosen, list, groupOf);
  std::vector<uint8_t> pattern(chosen.size(), 0);
  for (size_t n = 0; n < chosen.size(); ++n) {
    const Component& k = list[chosen[n]];
    pattern[n] = stacked[chosen[n]] && uint64_t{k.width()} * k.height() <= MaxSmallPatternArea;
  }
  auto same = [&](size_t a, size_t b) { return groupOf[chosen[a]] == groupOf[chosen[b]]; };
  // chosen[n] follows chosen[n - 1] by the step chosen[n - 1] follows chosen[n - 2] by.
  auto sameStep = [&](size_t n) {
    const Component& a = list[chosen[n - 2]];
    const Component& b = list[chosen[n - 1]];
    const Component& c = list[chosen[n]];
    return same(n - 2, n) && b.left > a.left && c.left - b.left == b.left - a.left &&
           b.bottom - a.bottom == c.bottom - b.bottom;
  };
  size_t start = 0;
  for (size_t n = 1; n <= chosen.size(); ++n) {
    if (n < chosen.size() && same(start, n) && (n - start < 2 || sameStep(n))) continue;
    // chosen[start .. n-1]: one shape at one step.
    if (n - start >= MinPatternRow) {
      for (size_t m = start; m < n; ++m) pattern[m] = pattern[m] || stacked[chosen[m]];
    }
    // A row that changes its step may go on at a new step from its last copy.
    start = n < chosen.size() && n - start >= 2 && same(start, n) ? n - 1 : n;
  }
  const uint64_t patterns = static_cast<uint64_t>(std::count(pattern.begin(), pattern.end(), 1));
  if (patterns * 100 >= chosen.size() * MinPatternPercent) {
    chosen.clear();
    return;
  }
  std::vector<uint32_t> left(groups.size(), 0);
  for (size_t n = 0; n < chosen.size(); ++n) left[groupOf[chosen[n]]] += pattern[n] ? 0u : 1u;
  size_t kept = 0;
  for (size_t n = 0; n < chosen.size(); ++n) {
    const uint32_t g = groupOf[chosen[n]];
    if (pattern[n] || (left[g] < 2 && groups[g].shape == NoShape)) continue;
    chosen[kept++] = chosen[n];
  }
  chosen.resize(kept);
}

}  // namespace

struct ShapeFinder::Dictionary {
  struct Entry {
    uint32_t width;
    uint32_t height;
    std::vector<Run> runs;
  };
  std::vector<Entry> shapes;
  // Hash -> dictionary indexes, in the order added; looked up only, never walked.
  std::unordered_map<uint64_t, std::vector<uint32_t>> byHash;
};

ShapeFinder::ShapeFinder() : dictionary_(std::make_unique<Dictionary>()) {}
ShapeFinder::~ShapeFinder() = default;
ShapeFinder::ShapeFinder(ShapeFinder&&) noexcept = default;
ShapeFinder& ShapeFinder::operator=(ShapeFinder&&) noexcept = default;

ShapePlan ShapeFinder::find(const uint8_t* pixels, uint64_t width, uint64_t pixelCount,
                            uint8_t ink) const {
  ShapePlan plan;
  if (pixelCount == 0) return plan;
  if (width == 0 || width > pixelCount) width = pixelCount;
  const Components found = findComponents(pixels, width, pixelCount, ink ? 1 : 0);
  const std::vector<Component>& list = found.list;

  // Groups of equal components, numbered in order of their first member.
  std::vector<Group> groups;
  std::vector<uint32_t> groupOf(list.size());
  std::unordered_map<uint64_t, std::vector<uint32_t>> groupsByHash;
  groupsByHash.reserve(list.size());
  for (uint32_t i = 0; i < list.size(); ++i) {
    const Component& k = list[i];
    std::vector<uint32_t>& candidates = groupsByHash[k.hash];
    const auto same = std::find_if(candidates.begin(), candidates.end(), [&](uint32_t g) {
      return sameShape(list[groups[g].first], k, found.runs);
    });
    if (same != candidates.end()) {
      groupOf[i] = *same;
      ++groups[*same].count;
      continue;
    }
    uint32_t shape = NoShape;
    if (const auto d = dictionary_->byHash.find(k.hash); d != dictionary_->byHash.end()) {
      for (uint32_t index : d->second) {
        const Dictionary::Entry& e = dictionary_->shapes[index];
        if (e.width == k.width() && e.height == k.height() && e.runs.size() == k.runCount &&
            std::equal(e.runs.begin(), e.runs.end(), found.runs.data() + k.firstRun)) {
          shape = index;
          break;
        }
      }
    }
    groupOf[i] = static_cast<uint32_t>(groups.size());
    candidates.push_back(groupOf[i]);
    groups.push_back({i, 1, shape});
  }

  // The copies worth a reference: groups of two or more, or copies of a dictionary shape, large
  // enough. On a page of few copies (a scan, where equal shapes are equal by chance; dithered
  // grey; text screened into dots) the pixel model codes them for less than their placements
  // and the gaps those leave in its runs: such a page places nothing.
  std::vector<uint8_t> candidate(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    candidate[g] = (group.count >= 2 || group.shape != NoShape) && worthPlacing(list[group.first]);
  }
  uint64_t large = 0;
  uint64_t copies = 0;
  for (uint32_t i = 0; i < list.size(); ++i) {
    if (!worthPlacing(list[i])) continue;
    ++large;
    copies += candidate[groupOf[i]];
  }
  if (copies * 100 < large * MinCopyPercent) {
    if (copies * 100 < large * MinCleanCopyPercent) return plan;
    const uint64_t rows = (pixelCount + width - 1) / width;
    const uint64_t specks = countScreenSpecks(list, found.runs, width, rows);
    if (specks * 100 > list.size() * MaxScreenSpeckPercent) return plan;
  }

  std::vector<uint32_t> chosen;
  for (uint32_t i = 0; i < list.size(); ++i) {
    if (candidate[groupOf[i]]) chosen.push_back(i);
  }
  orderInLines(chosen, list);
  leavePatterns(chosen, list, groupOf, groups);

  // Their boxes may overlap (a glyph inside a frame), and the boxes placed on a plane must not
  // cover more than its pixel count: groups are taken in order of their first copy while they fit.
  std::vector<uint64_t> boxes(groups.size(), 0);
  for (uint32_t i : chosen) boxes[groupOf[i]] += uint64_t{list[i].width()} * list[i].height();
  uint64_t area = 0;
  std::vector<uint8_t> fits(groups.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (boxes[g] == 0 || boxes[g] > pixelCount - area) continue;
    area += boxes[g];
    fits[g] = 1;
  }
  std::erase_if(chosen, [&](uint32_t i) { return !fits[groupOf[i]]; });

  // New shapes in the order of their first placement.
  std::vector<uint32_t> shapeOfGroup(groups.size(), NoShape);
  const uint32_t base = dictionarySize();
  plan.placements.reserve(chosen.size());
  for (uint32_t i : chosen) {
    const Component& k = list[i];
    const uint32_t g = groupOf[i];
    uint32_t& shape = shapeOfGroup[g];
    if (shape == NoShape) {
      shape = groups[g].shape;
      if (shape == NoShape) {
        shape = base + static_cast<uint32_t>(plan.newShapes.size());
        Shape& s = plan.newShapes.emplace_back();
        s.width = k.width();
        s.height = k.height();
        s.pixels.assign(size_t{s.width} * s.height, 0);
        for (uint32_t r = k.firstRun; r < k.firstRun + k.runCount; ++r) {
          const Run& run = found.runs[r];
          std::fill_n(s.pixels.data() + size_t{run.row} * s.width + run.start, run.end - run.start,
                      uint8_t{1});
        }
      }
    }
    plan.placements.push_back({shape, k.left, k.bottom});
  }
  return plan;
}

void ShapeFinder::commit(const ShapePlan& plan) {
  for (const Shape& shape : plan.newShapes) {
    std::vector<Run> runs = runsOfShape(shape);
    const uint64_t hash = shapeHash(shape.width, shape.height, runs.data(), runs.size());
    dictionary_->byHash[hash].push_back(static_cast<uint32_t>(dictionary_->shapes.size()));
    dictionary_->shapes.push_back({shape.width, shape.height, std::move(runs)});
  }
}

uint32_t ShapeFinder::dictionarySize() const {
  return static_cast<uint32_t>(dictionary_->shapes.size());
}

}  // namespace drel
