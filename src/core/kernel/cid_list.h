#pragma once
// An ordered list of content identifiers without repeats: the value type of
// the kernel's namespace and session indexes. Identifiers are held packed
// (48 bytes each). Short lists answer membership by a scan; longer ones
// keep a position index beside the list.
#include <cstddef>
#include <functional>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/packed_cid.h"
#include "core/kernel/position_index.h"
#include "core/kernel/position_iterator.h"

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

  bool contains(const Cid& cid) const {
    if (items_.size() <= kScanLimit) {
      for (const PackedCid& item : items_)
        if (item.same_as(cid)) return true;
      return false;
    }
    return positions_.find(std::hash<Cid>{}(cid), [&](uint32_t at) {
      return items_[at].same_as(cid);
    }) != PositionIndex::npos;
  }

  // Appends `cid` unless the list holds it; true when it was appended.
  bool push_back_unique(const Cid& cid) {
    if (contains(cid)) return false;
    push_back_new(cid);
    return true;
  }

  // Appends `cid`, which the caller knows the list does not hold.
  void push_back_new(const Cid& cid) {
    items_.emplace_back(cid);
    if (items_.size() == kScanLimit + 1) {
      reindex();
    } else if (items_.size() > kScanLimit) {
      positions_.insert(std::hash<Cid>{}(cid), static_cast<uint32_t>(items_.size() - 1));
    }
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
    items_.resize(kept);
    if (items_.capacity() > 4 * (kept + kScanLimit)) items_.shrink_to_fit();
    reindex();
    return removed;
  }

  friend bool operator==(const CidList& a, const CidList& b) {
    return a.items_ == b.items_;
  }

 private:
  static constexpr std::size_t kScanLimit = 8;

  void reindex() {
    positions_.clear();
    if (items_.size() <= kScanLimit) return;
    positions_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i)
      positions_.insert(items_[i].hash(), static_cast<uint32_t>(i));
  }

  std::vector<PackedCid> items_;
  PositionIndex positions_;
};

}  // namespace qel
