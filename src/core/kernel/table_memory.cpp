#include "core/kernel/table_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/kernel/spare_block.h"  // QEL_ADDRESS_SANITIZER

// Defined only by tests that fail allocations on request (a weak reference,
// resolved when the program is linked: elsewhere it is null and never
// called); true refuses the block about to be made, as the system would
// without memory for it.
extern "C" [[gnu::weak, gnu::visibility("hidden")]] bool qel_table_memory_refuses() noexcept;

namespace qel {

TableMemory::TableMemory(std::size_t bytes) {
  if (bytes == 0) return;
  if (qel_table_memory_refuses != nullptr && qel_table_memory_refuses()) throw std::bad_alloc();
  if (QEL_ADDRESS_SANITIZER || bytes < kHugePageBytes) {
    const std::size_t size = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (size < bytes) throw std::bad_alloc();
    data_ = std::aligned_alloc(kAlignment, size);
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(data_, 0, size);
    return;
  }
  const std::size_t size = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (size < bytes) throw std::bad_alloc();
  // Map one huge page more than needed and give back what lies outside the
  // aligned span.
  const std::size_t span = size + kHugePageBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned != start) munmap(mapped, aligned - start);
  if (const std::size_t tail = start + span - (aligned + size); tail != 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  data_ = reinterpret_cast<void*>(aligned);
  mapped_ = size;
  mapped_total_.fetch_add(size, std::memory_order_relaxed);
  // Advice only: without huge pages the table works the same.
  madvise(data_, size, MADV_HUGEPAGE);
}

void TableMemory::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    munmap(data_, mapped_);
    mapped_total_.fetch_sub(mapped_, std::memory_order_relaxed);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_ = 0;
}

}  // namespace qel
