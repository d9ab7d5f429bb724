// Test oracle: a document reader written from docs/DOCUMENT_FORMAT.md, sharing nothing with
// src/format or src/api. It walks the records, checks every field the document names, decodes
// every page with a plain codec (a mixing chain's pages by one plain mixing decoder fed them in
// order), turns each plane back into its P4 bytes by hand and checks each page's CRC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/plane_shape.h"
#include "support/plain_default_codec.h"
#include "support/plain_mixing_decoder.h"
#include "support/plain_text_codec.h"

namespace drel::test {

struct PlainPage {
  uint32_t chainStart = 0;
  uint32_t payloadSize = 0;
  uint32_t planeSize = 0;
  uint32_t headerSize = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;  // the restored page
};

struct PlainDocument {
  std::string fault;  // empty: the document is whole and every page checked
  uint32_t generation = 0;
  bool inverted = false;
  bool text = false;
  std::vector<PlainPage> pages;

  std::vector<uint8_t> stream() const {
    std::vector<uint8_t> all;
    for (const PlainPage& p : pages) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
  }
};

namespace plain {

inline uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t{f[at]} | uint32_t{f[at + 1]} << 8 | uint32_t{f[at + 2]} << 16 |
         uint32_t{f[at + 3]} << 24;
}

// Bit by bit, reflected 0x1EDC6F41.
inline uint32_t crc32c(const uint8_t* bytes, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t k = 0; k < size; ++k) {
    crc ^= bytes[k];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

// A plane (header bytes, then one 0/1 byte per pixel in rows of `width`) as the P4 bytes it
// restores to: file bit = plane pixel inverted (once more with -i), rows of (width + 7) / 8 bytes,
// the bits past the width 0; a last row that stops short ends with its last pixel's byte, the
// bits after that pixel plane 0s inverted like the rest.
inline std::vector<uint8_t> pbmOfPlane(const std::vector<uint8_t>& plane, uint32_t headerSize,
                                       uint32_t width, bool inverted) {
  std::vector<uint8_t> out(plane.begin(), plane.begin() + headerSize);
  const uint64_t pixels = plane.size() - headerSize;
  const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
  const uint64_t rows = pixels / width;
  const uint64_t rest = pixels % width;
  const uint8_t flip = inverted ? 0 : 1;
  for (uint64_t r = 0; r <= rows; ++r) {
    const uint64_t count = r < rows ? width : rest;
    if (count == 0) continue;
    const uint64_t bytes = r < rows ? rowBytes : (count + 7) / 8;
    for (uint64_t b = 0; b < bytes; ++b) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const uint64_t c = b * 8 + static_cast<uint64_t>(bit);
        uint8_t value = 0;
        if (c < count) {
          value = static_cast<uint8_t>(plane[headerSize + r * width + c] ^ flip);
        } else if (r == rows) {
          value = flip;  // after the plane's last pixel
        }
        byte = static_cast<uint8_t>(byte | value << (7 - bit));
      }
      out.push_back(byte);
    }
  }
  return out;
}

}  // namespace plain

inline PlainDocument readPlainDocument(const std::vector<uint8_t>& f) {
  PlainDocument doc;
  const auto refuse = [&doc](std::string why) {
    doc.fault = std::move(why);
    return doc;
  };
  if (f.size() < 32 || f[0] != 'D' || f[1] != 'R' || f[2] != 'E' || f[3] != 'L') {
    return refuse("no document header");
  }
  for (size_t at = 4; at < 24; ++at) {
    if (f[at] != 0) return refuse("header sizes not 0");
  }
  const uint32_t format = plain::le32(f, 24);
  if (format != 0x00010002 && format != 0x00010102 && format != 0x00010202 &&
      format != 0x00010302) {
    return refuse("header format");
  }
  doc.generation = (format >> 8) & 0xFF;
  const uint8_t flags = f[28];
  if ((flags & 0xF8) != 0 || (flags & 4) == 0 || f[29] != 0 || f[30] != 0 || f[31] != 0) {
    return refuse("header flags");
  }
  doc.inverted = (flags & 1) != 0;
  doc.text = (flags & 2) != 0;
  if (doc.generation != 0 && doc.text) return refuse("mixing with the text flag");

  size_t at = 32;
  std::optional<PlainMixingDecoder> chain;
  std::vector<uint8_t> pageCrcs;
  uint64_t streamBytes = 0;
  for (;;) {
    if (f.size() - at < 4) return refuse("no end record");
    const std::string tag(f.begin() + static_cast<ptrdiff_t>(at),
                          f.begin() + static_cast<ptrdiff_t>(at + 4));
    if (tag == "DEND") {
      if (f.size() - at != 24) return refuse("end record size, or bytes after it");
      if (plain::le32(f, at + 20) != plain::crc32c(&f[at], 20)) return refuse("end record CRC");
      if (plain::le32(f, at + 4) != doc.pages.size() || doc.pages.size() < 2) {
        return refuse("end record page count");
      }
      const uint64_t bytes = plain::le32(f, at + 8) | uint64_t{plain::le32(f, at + 12)} << 32;
      if (bytes != streamBytes) return refuse("end record stream length");
      if (plain::le32(f, at + 16) != plain::crc32c(pageCrcs.data(), pageCrcs.size())) {
        return refuse("end record page CRCs");
      }
      return doc;
    }
    if (tag != "PAGE") return refuse("record tag");
    if (f.size() - at < 40) return refuse("page record cut short");
    if (plain::le32(f, at + 36) != plain::crc32c(&f[at], 36)) return refuse("page record CRC");
    const uint32_t number = plain::le32(f, at + 4);
    PlainPage page;
    page.chainStart = plain::le32(f, at + 8);
    page.payloadSize = plain::le32(f, at + 12);
    page.planeSize = plain::le32(f, at + 16);
    page.headerSize = plain::le32(f, at + 20);
    page.width = plain::le32(f, at + 24);
    page.height = plain::le32(f, at + 28);
    const uint32_t crc = plain::le32(f, at + 32);
    if (number != doc.pages.size()) return refuse("page number");
    const bool startsChain = page.chainStart == number;
    if (!startsChain && (doc.pages.empty() || page.chainStart != doc.pages.back().chainStart)) {
      return refuse("chain start");
    }
    if (doc.generation == 0 && !startsChain) return refuse("a chain without the mixing codec");
    if (page.width == 0 || page.height == 0 || page.headerSize > page.planeSize ||
        page.planeSize - page.headerSize < uint64_t{page.width} * page.height) {
      return refuse("page shape");
    }
    if (f.size() - at - 40 < page.payloadSize) return refuse("payload cut short");
    const ByteBuffer payload(f.begin() + static_cast<ptrdiff_t>(at + 40),
                             f.begin() + static_cast<ptrdiff_t>(at + 40 + page.payloadSize));
    const PlaneShape shape{page.headerSize, page.width, page.planeSize};
    std::vector<uint8_t> plane;
    if (doc.generation != 0) {
      if (startsChain) chain.emplace(static_cast<int>(doc.generation));
      plane = chain->decode(shape, payload);
    } else if (doc.text) {
      plane = plainTextDecode(payload, shape);
    } else {
      plane = plainDefaultDecode(payload, shape);
    }
    page.bytes = plain::pbmOfPlane(plane, page.headerSize, page.width, doc.inverted);
    if (plain::crc32c(page.bytes.data(), page.bytes.size()) != crc) return refuse("page CRC");
    for (int k = 0; k < 4; ++k) pageCrcs.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    streamBytes += page.bytes.size();
    at += 40 + size_t{page.payloadSize};
    doc.pages.push_back(std::move(page));
  }
}

}  // namespace drel::test
