#pragma once
// Appends values to a list once each, keeping the order of first
// appearance: a linear check while the list is short, a hash set after.
// The set is made only when a list outgrows the linear check, so a short
// list's keeper is one pointer.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel {

template <class T>
class DistinctList {
 public:
  static constexpr std::size_t kLinearLimit = 16;

  // Appends `value` to `list` (a std::vector<T> or a vector like it) unless
  // it already holds it. `list` must be the same list on every call and
  // change only through this object.
  template <class List>
  void append(List& list, const T& value) {
    if (!seen_) {
      if (std::find(list.begin(), list.end(), value) != list.end()) return;
      list.push_back(value);
      if (list.size() > kLinearLimit) seen_ = std::make_unique<Set>(list.begin(), list.end());
      return;
    }
    if (seen_->insert(value).second) list.push_back(value);
  }

  // Takes over `list`, filled elsewhere, as the list to keep distinct: the
  // later copies of a value it holds more than once are dropped. Use it
  // before any append.
  template <class List>
  void adopt(List& list) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto end = list.begin() + static_cast<std::ptrdiff_t>(kept);
      const bool fresh = !seen_ ? std::find(list.begin(), end, list[i]) == end
                                : seen_->insert(list[i]).second;
      if (!fresh) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
      if (!seen_ && kept > kLinearLimit)
        seen_ = std::make_unique<Set>(list.begin(), end + 1);  // the kept values
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  }

 private:
  using Set = std::unordered_set<T>;
  std::unique_ptr<Set> seen_;
};

}  // namespace qel
