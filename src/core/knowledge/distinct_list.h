#pragma once
// Appends values to a list once each, keeping the order of first
// appearance: a linear check while the list is short, a hash set after.
#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

namespace qel {

template <class T>
class DistinctList {
 public:
  static constexpr std::size_t kLinearLimit = 16;

  // Appends `value` to `list` unless it already holds it. `list` must be the
  // same list on every call and change only through this object.
  void append(std::vector<T>& list, const T& value) {
    if (seen_.empty()) {
      if (std::find(list.begin(), list.end(), value) != list.end()) return;
      list.push_back(value);
      if (list.size() > kLinearLimit) seen_.insert(list.begin(), list.end());
      return;
    }
    if (seen_.insert(value).second) list.push_back(value);
  }

 private:
  std::unordered_set<T> seen_;
};

}  // namespace qel
