// Plane memory: the zero-filled blocks a codec works in: a whole plane, the strip of rows that a
// codec codes a plane through, or the mixing codec's context tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace drel {

// A fax sheet's plane is several MiB written once from end to end; mapped in by the kernel 4 KiB
// at a time, its memory faults cost a tenth of the program's time. The mixing codec's hashed
// tables are read at random, a few reads per pixel: in 4 KiB pages nearly every read also misses
// the address translation cache, which costs as much again as the read. A large block is
// therefore mapped on its own in whole 2 MiB blocks, aligned to 2 MiB, which the kernel is asked
// to back with blocks of that size (MADV_HUGEPAGE, a hint it may ignore); and it is not
// zero-filled by the program: the kernel hands out zeroed pages, so a table of zeros costs
// nothing until it is touched. A small block, or a system without mappings, takes zeroed heap
// memory from calloc, which for blocks of more than a few pages maps fresh zero pages too
// instead of writing them. Either way every byte starts as 0. A block that only a few reads will
// touch (the mixing codec's tables for a small plane) is better off in 4 KiB pages: made without
// `largePages`, a large block is mapped without the hint.
class PlaneMemory {
 public:
  explicit PlaneMemory(size_t size, bool largePages = true) : size_(size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= MappedFrom) {
      mapped_ = map(size, largePages);
      return;
    }
#else
    (void)largePages;
#endif
    heap_.reset(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1)));
    if (!heap_) throw std::bad_alloc();
  }
  ~PlaneMemory() {
#if defined(__linux__)
    if (mapped_ != nullptr) munmap(mapped_, roundedUp(size_));
#endif
  }
  // A copy of the block: as large, the same bytes (the mixing codec keeps its tables' state
  // before a plane that it may have to code again).
  PlaneMemory(const PlaneMemory& other) : PlaneMemory(other.size_, other.largePages_) {
    if (size_ != 0) std::memcpy(data(), other.data(), size_);
  }
  PlaneMemory& operator=(const PlaneMemory&) = delete;

  // Hands the whole pages inside bytes [from, to) back to the system, where the block is mapped:
  // they read as 0 again when next touched. For a block whose front the program is done with.
  void release(size_t from, size_t to) {
    to = std::min(to, size_);
    if (mapped_ != nullptr && from < to) releasePages(mapped_ + from, to - from);
  }

  // Hands the whole 4 KiB pages inside `size` bytes at `data` back to the system (on Linux; a
  // no-op elsewhere). Only for private memory of the process's own (a mapping of zeros, the heap)
  // whose bytes nothing reads before writing them again: the pages read as 0 when next touched.
  static void releasePages(uint8_t* data, size_t size) {
#if defined(__linux__)
    constexpr uintptr_t Page = 4096;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (start + Page - 1) & ~(Page - 1);
    const uintptr_t to = (start + size) & ~(Page - 1);
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
    (void)data;
    (void)size;
#endif
  }

  uint8_t* data() { return mapped_ != nullptr ? mapped_ : heap_.get(); }
  const uint8_t* data() const { return mapped_ != nullptr ? mapped_ : heap_.get(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t LargeBlock = size_t{1} << 21;
  static constexpr size_t MappedFrom = LargeBlock / 2;

  static size_t roundedUp(size_t size) { return (size + LargeBlock - 1) & ~(LargeBlock - 1); }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A mapping of whole 2 MiB blocks usually starts on a block boundary by itself. When it does
  // not, a mapping one block longer is made and its unaligned head and tail returned.
  uint8_t* map(size_t size, bool largePages) {
    largePages_ = largePages;
    const size_t length = roundedUp(size);
    if (length < size || length > SIZE_MAX - LargeBlock) throw std::bad_alloc();
    constexpr int Protection = PROT_READ | PROT_WRITE;
    constexpr int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* raw = mmap(nullptr, length, Protection, Flags, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(raw);
    if (start % LargeBlock != 0) {
      munmap(raw, length);
      raw = mmap(nullptr, length + LargeBlock, Protection, Flags, -1, 0);
      if (raw == MAP_FAILED) throw std::bad_alloc();
      const auto wide = reinterpret_cast<uintptr_t>(raw);
      start = (wide + LargeBlock - 1) & ~uintptr_t{LargeBlock - 1};
      if (start > wide) munmap(raw, start - wide);
      const uintptr_t tail = wide + length + LargeBlock - (start + length);
      if (tail > 0) munmap(reinterpret_cast<void*>(start + length), tail);
    }
    if (largePages) madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(start);
  }
#endif

  struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
  };

  size_t size_ = 0;
  bool largePages_ = true;
  uint8_t* mapped_ = nullptr;
  std::unique_ptr<uint8_t, FreeBlock> heap_;
};

}  // namespace drel
