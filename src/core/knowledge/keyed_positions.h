#pragma once
// Entries of a sequence found by a key through a PositionIndex, for tables
// that must stay usable when memory runs out: the index makes its larger
// table before it lets the old one go, so an insert that fails to allocate
// leaves it as it was (a flat hash table of Abseil's, once its growth has
// failed, cannot even be destroyed).
//
//   std::vector<Row> rows;  PositionIndex index;
//   const auto [at, fresh] = find_or_file(index, mix_bits(key), rows.size(),
//                                         [&](uint32_t p) { return rows[p].key == key; });
//   if (fresh) rows.push_back({key});
#include <cstddef>
#include <cstdint>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "core/kernel/position_index.h"
#include "core/sync/make_room.h"

namespace qel {

// A 64-bit finalizer: every input bit reaches every output bit, so that a
// small number makes a hash whose upper bits (which the index uses) vary.
inline uint64_t mix_bits(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// The position filed under `hash` for which `same(position)` holds, and
// false; or, when there is none, `next`, now filed under `hash`, and true:
// the caller then places the entry at `next`.
template <class Same>
std::pair<uint32_t, bool> find_or_file(PositionIndex& index, uint64_t hash, std::size_t next,
                                       Same same) {
  const uint32_t found = index.find(hash, same);
  if (found != PositionIndex::npos) return {found, false};
  make_room_for(index);
  index.insert(hash, static_cast<uint32_t>(next));
  return {static_cast<uint32_t>(next), true};
}

// Entries found by a key: searched in turn while there are few (held in
// place, so a short list allocates nothing), through a position index once
// there are more.
template <class Entry>
class KeyedEntries {
 public:
  static constexpr std::size_t kLinearLimit = 8;

  std::size_t size() const { return slots_.size(); }
  Entry& operator[](std::size_t position) { return slots_[position].entry; }
  const Entry& operator[](std::size_t position) const { return slots_[position].entry; }

  // The position of the entry for which `same(entry)` holds, filed under
  // `hash`, and false; or, when there is none, the position of `made`, now
  // added under `hash`, and true.
  template <class Same>
  std::pair<std::size_t, bool> find_or_add(uint64_t hash, Same same, const Entry& made) {
    if (index_.size() == 0) {
      for (std::size_t p = 0; p < slots_.size(); ++p)
        if (same(slots_[p].entry)) return {p, false};
      slots_.push_back({hash, made});
      if (slots_.size() > kLinearLimit) {
        index_.reserve(slots_.size());
        for (std::size_t p = 0; p < slots_.size(); ++p)
          index_.insert(slots_[p].hash, static_cast<uint32_t>(p));
      }
      return {slots_.size() - 1, true};
    }
    const auto [at, fresh] = find_or_file(index_, hash, slots_.size(),
                                          [&](uint32_t p) { return same(slots_[p].entry); });
    if (fresh) slots_.push_back({hash, made});
    return {at, fresh};
  }

 private:
  struct Slot {
    uint64_t hash;
    Entry entry;
  };
  absl::InlinedVector<Slot, kLinearLimit> slots_;
  PositionIndex index_;
};

}  // namespace qel
