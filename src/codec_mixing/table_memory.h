// Table memory: zero-filled blocks for the codec's large context tables, in huge pages where the
// system offers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace drel {

// The hashed tables are read at random, a few per pixel: in 4 KiB pages nearly every read also
// misses the address translation cache, which costs as much again as the read. A block is
// therefore mapped on its own and offered to the kernel for huge pages (a hint it may ignore);
// the kernel hands out zeroed pages, so a table of zeros costs nothing until it is touched.
// Elsewhere it is zeroed heap memory.
class TableMemory {
 public:
  explicit TableMemory(size_t size) : size_(size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      madvise(raw, size, MADV_HUGEPAGE);
      mapped_ = static_cast<uint8_t*>(raw);
      return;
    }
#endif
    heap_ = std::make_unique<uint8_t[]>(size);  // value-initialised: zeros
  }
  ~TableMemory() {
#if defined(__linux__)
    if (mapped_ != nullptr) munmap(mapped_, size_);
#endif
  }
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;

  uint8_t* data() { return mapped_ != nullptr ? mapped_ : heap_.get(); }

 private:
  size_t size_;
  uint8_t* mapped_ = nullptr;
  std::unique_ptr<uint8_t[]> heap_;
};

}  // namespace drel
