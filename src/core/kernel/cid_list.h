#pragma once
// An ordered list of content identifiers without repeats: the value type of
// the kernel's namespace and session indexes. Identifiers are held packed
// (48 bytes each) in chunks, so a long list grows without moving them.
// Short lists answer membership by a scan; a longer one keeps a position
// index beside it once a unique append asks whether it holds an identifier.
#include <cstddef>
#include <functional>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/chunked_array.h"
#include "core/kernel/packed_cid.h"
#include "core/kernel/position_index.h"
#include "core/kernel/position_iterator.h"
#include "core/sync/make_room.h"

namespace qel {

class CidList {
 public:
  // The identifier at `index` (below size()), unpacked.
  Cid at(std::size_t index) const { return items_[index].cid(); }

  // Hands out each identifier unpacked.
  using iterator = PositionIterator<CidList, Cid, &CidList::at>;

  // The identifiers in list order.
  std::vector<Cid> items() const { return std::vector<Cid>(begin(), end()); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, items_.size()}; }

  // Scans a list that has no index (short, or never asked for a unique
  // append).
  bool contains(const Cid& cid) const {
    if (!indexed_) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].same_as(cid)) return true;
      return false;
    }
    return positions_.find(std::hash<Cid>{}(cid), [&](uint32_t at) {
      return items_[at].same_as(cid);
    }) != PositionIndex::npos;
  }

  // Appends `cid` unless the list holds it; true when it was appended. A
  // long list is indexed from its first unique append on. A failure leaves
  // the list as it was.
  bool push_back_unique(const Cid& cid) {
    if (!indexed_ && items_.size() > kScanLimit) reindex();
    if (contains(cid)) return false;
    push_back_new(cid);
    return true;
  }

  // Appends `cid`, which the caller knows the list does not hold. A list
  // only ever appended to this way keeps no index: new packets' lists cost
  // no lookup into one. A failure leaves the list as it was.
  void push_back_new(const Cid& cid) { commit(prepare_append(cid, false)); }

  // An identifier ready to be appended: room made for it and, for an
  // append of one the list may hold already (`unique`), a long list
  // indexed first.
  class [[nodiscard]] PreparedAppend {
   public:
    PreparedAppend(PreparedAppend&&) noexcept = default;
    PreparedAppend& operator=(PreparedAppend&&) noexcept = default;

   private:
    friend class CidList;
    PreparedAppend(const Cid& cid, bool unique) : cid(cid), unique(unique) {}
    Cid cid;
    bool unique;
  };
  PreparedAppend prepare_append(const Cid& cid, bool unique) {
    if (unique && !indexed_ && items_.size() > kScanLimit) reindex();
    make_room_for(*this);
    return PreparedAppend(cid, unique);
  }
  // Appends the prepared identifier (unless it is unique and held).
  // Allocates nothing.
  void commit(PreparedAppend&& prepared) noexcept {
    if (prepared.unique && contains(prepared.cid)) return;
    items_.emplace_back(prepared.cid);
    if (indexed_)
      positions_.insert(std::hash<Cid>{}(prepared.cid), static_cast<uint32_t>(items_.size() - 1));
  }

  // Removes every identifier for which `pred` is true, keeping the order of
  // the others; returns how many were removed.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (!pred(items_[i].cid())) {
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
      }
    }
    const std::size_t removed = items_.size() - kept;
    if (removed == 0) return 0;
    items_.truncate(kept);
    positions_.clear();
    indexed_ = false;
    return removed;
  }

  friend bool operator==(const CidList& a, const CidList& b) {
    return a.items_ == b.items_;
  }

 private:
  friend void make_room_for(CidList& list, std::size_t count);

  static constexpr std::size_t kScanLimit = 8;

  void reindex() {
    PositionIndex positions;
    make_room_for(positions, items_.size() + 1);
    for (std::size_t i = 0; i < items_.size(); ++i)
      positions.insert(items_[i].hash(), static_cast<uint32_t>(i));
    positions_ = std::move(positions);
    indexed_ = true;
  }

  ChunkedArray<PackedCid> items_;
  PositionIndex positions_;  // every item's position when indexed_
  bool indexed_ = false;
};

inline void make_room_for(CidList& list, std::size_t count) {
  make_room_for(list.items_, count);
  if (list.indexed_) make_room_for(list.positions_, count);
}

}  // namespace qel
