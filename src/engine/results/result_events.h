#pragma once
// The events of a run's result, one per audit entry it covers, held as
// counts by origin: every event a run builds comes from the kernel, so a
// result of a long log holds four numbers, not one record per entry.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

// Where a reported value comes from.
enum class ValueOrigin : uint8_t { Kernel, Llm, Derived, User };

class ResultEvents {
 public:
  ResultEvents() = default;
  // `count` events, each from the kernel.
  static ResultEvents from_kernel(uint64_t count) {
    ResultEvents events;
    events.by_origin_[static_cast<std::size_t>(ValueOrigin::Kernel)] = count;
    return events;
  }

  uint64_t size() const {
    uint64_t total = 0;
    for (const uint64_t n : by_origin_) total += n;
    return total;
  }
  bool empty() const { return size() == 0; }
  uint64_t count(ValueOrigin origin) const {
    return by_origin_[static_cast<std::size_t>(origin)];
  }

 private:
  std::array<uint64_t, 4> by_origin_{};  // indexed by ValueOrigin

  friend class ResultEventsTestAccess;  // tests add events of the other origins
};

}  // namespace qel
