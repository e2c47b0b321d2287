#pragma once
// Appends values to a list once each, keeping the order of first
// appearance: a linear check while the list is short, an index of the
// list's positions after. The index is made only when a list outgrows the
// linear check, so a short list's keeper is one pointer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/knowledge/keyed_positions.h"
#include "core/sync/make_room.h"

namespace qel {

template <class T>
class DistinctList {
 public:
  static constexpr std::size_t kLinearLimit = 16;

  // Appends `value` to `list` (a std::vector<T> or a vector like it) unless
  // it already holds it. `list` must be the same list on every call and
  // change only through this object. Allocates what the append needs,
  // nothing when make_room_for made room for it.
  template <class List>
  void append(List& list, const T& value) {
    if (!index_) {
      if (std::find(list.begin(), list.end(), value) != list.end()) return;
      list.push_back(value);
      if (list.size() > kLinearLimit) index_ = index_of(list, list.size());
      return;
    }
    const uint64_t hash = hash_of(value);
    if (index_->find(hash, [&](uint32_t p) { return list[p] == value; }) != PositionIndex::npos)
      return;
    qel::make_room_for(*index_);  // already there after make_room_for
    list.push_back(value);
    index_->insert(hash, static_cast<uint32_t>(list.size() - 1));
  }

  // Makes room for `more` appends to `list`, in the list and in the index,
  // so that they allocate nothing. What the list holds does not change.
  template <class List>
  void make_room_for(List& list, std::size_t more) {
    const std::size_t wanted = list.size() + more;
    if (!index_ && wanted > kLinearLimit) index_ = index_of(list, wanted);
    if (index_) index_->reserve(wanted);
    qel::make_room_for(list, more);
  }

  // Takes over `list`, filled elsewhere, as the list to keep distinct: the
  // later copies of a value it holds more than once are dropped. Use it
  // before any append.
  template <class List>
  void adopt(List& list) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto end = list.begin() + static_cast<std::ptrdiff_t>(kept);
      if (!index_) {
        if (std::find(list.begin(), end, list[i]) != end) continue;
      } else {
        const uint64_t hash = hash_of(list[i]);
        const auto held = [&](uint32_t p) { return list[p] == list[i]; };
        if (index_->find(hash, held) != PositionIndex::npos) continue;
        qel::make_room_for(*index_);
        index_->insert(hash, static_cast<uint32_t>(kept));
      }
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
      if (!index_ && kept > kLinearLimit) index_ = index_of(list, kept);  // the kept values
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  }

 private:
  static uint64_t hash_of(const T& value) { return mix_bits(std::hash<T>{}(value)); }

  // An index of the first `count` values of `list`, with room for them.
  template <class List>
  static std::unique_ptr<PositionIndex> index_of(const List& list, std::size_t count) {
    auto index = std::make_unique<PositionIndex>();
    index->reserve(count);
    const std::size_t held = std::min(count, list.size());
    for (std::size_t i = 0; i < held; ++i)
      index->insert(hash_of(list[i]), static_cast<uint32_t>(i));
    return index;
  }

  // The positions of the list's values, once it outgrows the linear check.
  std::unique_ptr<PositionIndex> index_;
};

}  // namespace qel
