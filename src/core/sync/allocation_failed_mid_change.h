#pragma once
// An allocation failure that struck while a value was part way through a
// change. What was changed already cannot be undone, so a lock it unwinds out
// of is poisoned, as after any other failure; an allocation failure before the
// first change leaves the value as it was (see SharedHandle::
// all_or_nothing). It is still a std::bad_alloc, so callers see the same
// failure either way.
#include <new>
#include <utility>

namespace qel {

class AllocationFailedMidChange : public std::bad_alloc {
 public:
  const char* what() const noexcept override {
    return "allocation failed part way through a change";
  }
};

// Runs `change`: the steps that change a value, once everything they need is
// built. An allocation failure out of them is an AllocationFailedMidChange.
template <class Change>
decltype(auto) as_one_change(Change&& change) {
  try {
    return std::forward<Change>(change)();
  } catch (const AllocationFailedMidChange&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw AllocationFailedMidChange();
  }
}

}  // namespace qel
