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

#include "core/kernel/position_index.h"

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
  index.insert(hash, static_cast<uint32_t>(next));
  return {static_cast<uint32_t>(next), true};
}

}  // namespace qel
