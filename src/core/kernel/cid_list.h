#pragma once
// An ordered list of content identifiers without repeats: the value type of
// the kernel's namespace and session indexes. A hash set beside the list
// answers membership in constant time.
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "core/cid/cid.h"

namespace qel {

class CidList {
 public:
  const std::vector<Cid>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  bool contains(const Cid& cid) const { return members_.contains(cid); }

  // Appends `cid` unless the list holds it; true when it was appended.
  bool push_back_unique(const Cid& cid) {
    if (!members_.insert(cid).second) return false;
    items_.push_back(cid);
    return true;
  }

  // Removes every identifier for which `pred` is true, keeping the order of
  // the others; returns how many were removed.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (pred(items_[i])) {
        members_.erase(items_[i]);
      } else {
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
      }
    }
    const std::size_t removed = items_.size() - kept;
    items_.resize(kept);
    return removed;
  }

  friend bool operator==(const CidList& a, const CidList& b) {
    return a.items_ == b.items_;
  }

 private:
  std::vector<Cid> items_;
  std::unordered_set<Cid> members_;
};

}  // namespace qel
