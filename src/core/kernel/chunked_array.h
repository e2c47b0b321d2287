#pragma once
// A sequence of T kept in chunks that never move: appending never copies
// what is there (a list of a million items grows without a pause to move
// them all) and a reference to an item stays valid until the item goes.
// Chunks double from 256 items up to about 2 MiB each and then stay at that
// size, so a short sequence takes little memory; large chunks come from
// huge pages where the system offers them (table_memory.h), so a large
// sequence read at random misses the TLB less often.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "core/kernel/table_memory.h"
#include "core/sync/make_room.h"

namespace qel {

template <class T>
class ChunkedArray {
  static_assert(alignof(T) <= TableMemory::kAlignment);

 public:
  ChunkedArray() = default;
  ChunkedArray(ChunkedArray&& other) noexcept { take(other); }
  ChunkedArray& operator=(ChunkedArray&& other) noexcept {
    if (this != &other) {
      truncate(0);
      take(other);
    }
    return *this;
  }
  ChunkedArray(const ChunkedArray& other) {
    for (std::size_t i = 0; i < other.size_; ++i) emplace_back(other[i]);
  }
  ChunkedArray& operator=(const ChunkedArray& other) {
    if (this != &other) *this = ChunkedArray(other);
    return *this;
  }
  ~ChunkedArray() { truncate(0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](std::size_t i) const { return *slot(i); }
  T& operator[](std::size_t i) { return *slot(i); }

  // Appends an item, adding a chunk when the last one is full (after
  // make_room_for(array, count), the next `count` appends add none).
  template <class... Args>
  T& emplace_back(Args&&... args) {
    make_room_for(*this);
    T* item = ::new (slot(size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *item;
  }

  // Destroys the items from `count` on and frees the chunks left empty.
  void truncate(std::size_t count) noexcept {
    for (std::size_t i = count; i < size_; ++i) slot(i)->~T();
    if (count < size_) size_ = count;
    while (!chunks_.empty() && capacity_ - chunk_capacity(chunks_.size() - 1) >= size_) {
      capacity_ -= chunk_capacity(chunks_.size() - 1);
      chunks_.pop_back();
    }
  }

  friend bool operator==(const ChunkedArray& a, const ChunkedArray& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  template <class U>
  friend void make_room_for(ChunkedArray<U>& items, std::size_t count);

  static constexpr std::size_t kFirstBits = 8;
  // The largest power of two of items that fits 2 MiB (at least the first
  // chunk's size).
  static constexpr std::size_t kLargeBits = std::max<std::size_t>(
      kFirstBits, std::bit_width(TableMemory::kHugePageBytes / sizeof(T)) - 1);
  static constexpr std::size_t kLargeSize = std::size_t{1} << kLargeBits;

  static std::size_t chunk_capacity(std::size_t chunk) {
    if (chunk == 0) return std::size_t{1} << kFirstBits;
    if (chunk <= kLargeBits - kFirstBits) return std::size_t{1} << (kFirstBits + chunk - 1);
    return kLargeSize;
  }

  T* slot(std::size_t i) const {
    std::size_t chunk;
    std::size_t offset;
    if (i >= kLargeSize) {
      chunk = (kLargeBits - kFirstBits) + (i >> kLargeBits);
      offset = i & (kLargeSize - 1);
    } else if (i < (std::size_t{1} << kFirstBits)) {
      chunk = 0;
      offset = i;
    } else {
      chunk = static_cast<std::size_t>(std::bit_width(i)) - kFirstBits;
      offset = i - (std::size_t{1} << (kFirstBits + chunk - 1));
    }
    return static_cast<T*>(chunks_[chunk].data()) + offset;
  }

  void add_chunk() {
    const std::size_t room = chunk_capacity(chunks_.size());
    chunks_.emplace_back(room * sizeof(T));
    capacity_ += room;
  }

  void take(ChunkedArray& other) noexcept {
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }

  std::vector<TableMemory> chunks_;
  std::size_t capacity_ = 0;  // items the chunks have room for
  std::size_t size_ = 0;
};

}  // namespace qel
