#pragma once
// Zeroed memory for a table that is read at random. Blocks of 2 MiB and
// more are mapped on their own, aligned to 2 MiB and marked for transparent
// huge pages where the system offers them, so a random lookup among
// millions of items misses the TLB far less often; smaller blocks come from
// the allocator. Sanitizer builds take every block from the allocator, so
// that accesses out of bounds are still caught.
#include <atomic>
#include <cstddef>
#include <utility>

namespace qel {

class TableMemory {
 public:
  static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
  // Every block starts on a cache line.
  static constexpr std::size_t kAlignment = 64;

  TableMemory() = default;
  // `bytes` zeroed bytes; throws std::bad_alloc.
  explicit TableMemory(std::size_t bytes);
  TableMemory(TableMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  TableMemory& operator=(TableMemory&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  ~TableMemory() { release(); }

  void* data() const { return data_; }

  // The bytes of all blocks mapped on their own that are held now, in the
  // whole process (the allocator's own statistics do not see them).
  static std::size_t mapped_bytes() { return mapped_total_.load(std::memory_order_relaxed); }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t mapped_ = 0;  // bytes mapped on their own; 0: from the allocator
  static inline std::atomic<std::size_t> mapped_total_{0};
};

}  // namespace qel
