#pragma once
// An open-addressing table that finds an item of the owner's sequence by
// its key's hash: each slot holds the item's position and the upper 32 bits
// of the hash, so growing the table never reads the items, and a probe asks
// the owner to compare keys only where those bits agree. Linear probing,
// at most three quarters full, deletion by backward shift (no tombstones).
//
// The owner hashes its keys with a hash that is already uniform (content
// identifiers by their digest bytes) and keeps the positions current. A
// large table is held in huge pages (table_memory.h).
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/kernel/table_memory.h"
#include "core/sync/make_room.h"

namespace qel {

class PositionIndex {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  PositionIndex() = default;
  PositionIndex(const PositionIndex& other)
      : memory_(other.capacity_ * sizeof(Slot)),
        slots_(static_cast<Slot*>(memory_.data())),
        capacity_(other.capacity_),
        size_(other.size_) {
    for (std::size_t i = 0; i < capacity_; ++i) slots_[i] = other.slots_[i];
  }
  PositionIndex(PositionIndex&& other) noexcept
      : memory_(std::move(other.memory_)),
        slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  PositionIndex& operator=(const PositionIndex& other) {
    if (this != &other) *this = PositionIndex(other);
    return *this;
  }
  PositionIndex& operator=(PositionIndex&& other) noexcept {
    if (this != &other) {
      memory_ = std::move(other.memory_);
      slots_ = std::exchange(other.slots_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  std::size_t size() const { return size_; }

  void clear() {
    memory_ = TableMemory();
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
  }

  // Room for `count` items without growing.
  void reserve(std::size_t count) {
    if (count * 4 > capacity_ * 3) grow_for(count);
  }

  // The position of the item whose hash is `hash` and for which
  // `same(position)` holds, or npos.
  template <class Same>
  uint32_t find(uint64_t hash, Same same) const {
    if (capacity_ == 0) return npos;
    const uint32_t tag = tag_of(hash);
    for (std::size_t i = tag & mask(); ; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) return npos;
      if (slot.tag == tag && same(slot.position_plus_one - 1))
        return slot.position_plus_one - 1;
    }
  }

  // Files `position` under `hash`; the owner has checked it is not there
  // and made room for it (make_room_for or reserve): filing allocates
  // nothing.
  void insert(uint64_t hash, uint32_t position) noexcept {
    assert(has_room_for(1));
    place(Slot{position + 1, tag_of(hash)});
    ++size_;
  }

  // Removes the slot of `position`, filed under `hash`.
  void erase(uint64_t hash, uint32_t position) {
    if (capacity_ == 0) return;
    std::size_t hole = tag_of(hash) & mask();
    for (;; hole = (hole + 1) & mask()) {
      if (slots_[hole].position_plus_one == 0) return;  // not filed
      if (slots_[hole].position_plus_one == position + 1) break;
    }
    // Shift back every later slot of the run that may live in the hole.
    for (std::size_t next = (hole + 1) & mask(); ; next = (next + 1) & mask()) {
      const Slot slot = slots_[next];
      if (slot.position_plus_one == 0) break;
      const std::size_t home = slot.tag & mask();
      const bool stays = hole <= next ? (hole < home && home <= next)
                                      : (hole < home || home <= next);
      if (stays) continue;
      slots_[hole] = slot;
      hole = next;
    }
    slots_[hole] = Slot{};
    --size_;
  }

 private:
  friend void make_room_for(PositionIndex& index, std::size_t count);
  friend class KernelTestAccess;  // tests find the sizes at which it grows

  bool has_room_for(std::size_t count) const { return (size_ + count) * 4 <= capacity_ * 3; }

  struct Slot {
    uint32_t position_plus_one = 0;  // 0: empty
    uint32_t tag = 0;
  };
  static constexpr std::size_t kMinCapacity = 16;

  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  std::size_t mask() const { return capacity_ - 1; }

  void place(Slot slot) {
    std::size_t i = slot.tag & mask();
    while (slots_[i].position_plus_one != 0) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  // A larger table, with room for `count` items.
  void grow_for(std::size_t count) {
    std::size_t capacity = kMinCapacity;
    while (capacity * 3 < count * 4) capacity *= 2;
    if (capacity > capacity_) rehash(capacity);
  }

  void rehash(std::size_t capacity) {
    TableMemory old = std::exchange(memory_, TableMemory(capacity * sizeof(Slot)));
    const Slot* old_slots = std::exchange(slots_, static_cast<Slot*>(memory_.data()));
    const std::size_t old_capacity = std::exchange(capacity_, capacity);
    for (std::size_t i = 0; i < old_capacity; ++i)
      if (old_slots[i].position_plus_one != 0) place(old_slots[i]);
  }

  TableMemory memory_;     // zeroed: every slot starts empty
  Slot* slots_ = nullptr;  // capacity_ slots in memory_
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Grows as the index would grow on its own: doubling.
inline void make_room_for(PositionIndex& index, std::size_t count) {
  if (index.has_room_for(count)) return;
  std::size_t capacity = index.capacity_ == 0 ? PositionIndex::kMinCapacity : index.capacity_ * 2;
  while (capacity * 3 < (index.size_ + count) * 4) capacity *= 2;
  index.rehash(capacity);
}

}  // namespace qel
