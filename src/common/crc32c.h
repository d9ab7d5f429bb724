// CRC-32C (Castagnoli): the checksum that a compressed file's trailer keeps of the image file it
// restores to.
//
// The CRC of iSCSI and ext4: polynomial 0x1EDC6F41, processed reflected (0x82F63B78), initial
// value and final complement all ones; crc32c("123456789") = 0xE3069283. x86 processors with
// SSE4.2 compute it in one instruction per 8 bytes; the choice is made at run time, so a build
// for any x86-64 still runs everywhere, and other processors take the table below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <nmmintrin.h>
#define DREL_CRC32C_HARDWARE 1
#else
#define DREL_CRC32C_HARDWARE 0
#endif

namespace drel {

inline constexpr uint32_t Crc32cPolynomial = 0x82F63B78;  // 0x1EDC6F41, bits reversed

// Slicing by 8: row 0 is the classic byte table; row k gives the CRC contribution of a byte
// followed by k zero bytes, so eight table reads and xors advance the CRC by 8 bytes.
inline constexpr std::array<std::array<uint32_t, 256>, 8> Crc32cTable = [] {
  std::array<std::array<uint32_t, 256>, 8> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? Crc32cPolynomial : 0);
    table[0][byte] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t byte = 0; byte < 256; ++byte) {
      const uint32_t prev = table[k - 1][byte];
      table[k][byte] = (prev >> 8) ^ table[0][prev & 0xFF];
    }
  }
  return table;
}();

// The table path. `crc` is a finished CRC of the bytes before (0 for none), so that a CRC can be
// carried over several pieces: crc32c(b, crc32c(a)) == crc32c of a followed by b.
inline uint32_t crc32cPortable(std::span<const uint8_t> bytes, uint32_t crc = 0) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    // Little-endian assembly by hand, so that the table path is right on any host.
    const uint32_t lo =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    const auto& t = Crc32cTable;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = (crc >> 8) ^ Crc32cTable[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

#if DREL_CRC32C_HARDWARE
// The SSE4.2 path; call only where crc32cHardwareAvailable(). One crc32 instruction per 8
// bytes: at about 8 bytes per 3 cycles a fax page's restored file takes some 60 microseconds.
__attribute__((target("sse4.2"))) inline uint32_t crc32cHardware(std::span<const uint8_t> bytes,
                                                                 uint32_t crc = 0) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  uint64_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
  return ~c32;
}

// One cpuid, on first use. __builtin_cpu_supports would link in the compiler runtime's
// processor probe, a constructor that runs in every process and issues a dozen cpuid
// instructions, each of which a virtual machine traps.
inline bool crc32cHardwareAvailable() {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
  }();
  return available;
}
#else
inline bool crc32cHardwareAvailable() { return false; }
#endif

// CRC-32C of `bytes`, continuing from the finished CRC `crc` of the bytes before them.
inline uint32_t crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0) {
#if DREL_CRC32C_HARDWARE
  if (crc32cHardwareAvailable()) return crc32cHardware(bytes, crc);
#endif
  return crc32cPortable(bytes, crc);
}

}  // namespace drel
