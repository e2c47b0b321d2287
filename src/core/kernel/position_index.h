#pragma once
// An open-addressing table that finds an item of the owner's sequence by
// its key's hash: each slot holds the item's position and the upper 32 bits
// of the hash, so growing the table never reads the items, and a probe asks
// the owner to compare keys only where those bits agree. Linear probing,
// at most three quarters full, deletion by backward shift (no tombstones).
//
// The owner hashes its keys with a hash that is already uniform (content
// identifiers by their digest bytes) and keeps the positions current.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

class PositionIndex {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  std::size_t size() const { return size_; }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
  }

  // Room for `count` items without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = kMinCapacity;
    while (capacity * 3 < count * 4) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The position of the item whose hash is `hash` and for which
  // `same(position)` holds, or npos.
  template <class Same>
  uint32_t find(uint64_t hash, Same same) const {
    if (slots_.empty()) return npos;
    const uint32_t tag = tag_of(hash);
    for (std::size_t i = tag & mask(); ; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) return npos;
      if (slot.tag == tag && same(slot.position_plus_one - 1))
        return slot.position_plus_one - 1;
    }
  }

  // Files `position` under `hash`; the owner has checked it is not there.
  void insert(uint64_t hash, uint32_t position) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
      rehash(slots_.empty() ? kMinCapacity : slots_.size() * 2);
    place(Slot{position + 1, tag_of(hash)});
    ++size_;
  }

  // Removes the slot of `position`, filed under `hash`.
  void erase(uint64_t hash, uint32_t position) {
    if (slots_.empty()) return;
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
  struct Slot {
    uint32_t position_plus_one = 0;  // 0: empty
    uint32_t tag = 0;
  };
  static constexpr std::size_t kMinCapacity = 16;

  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  std::size_t mask() const { return slots_.size() - 1; }

  void place(Slot slot) {
    std::size_t i = slot.tag & mask();
    while (slots_[i].position_plus_one != 0) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.position_plus_one != 0) place(slot);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace qel
