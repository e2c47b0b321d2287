#pragma once
// The kernel's queue of pending LLM calls.
//
// The queue behaves exactly like a list that, on every schedule, gets the
// new entry appended and is then stable-sorted by the policy's key (Fifo:
// not sorted), and that is always taken from the front. It is kept as a
// search tree ordered by (policy key, rank), where the rank is the entry's
// place in list order: entries scheduled later get higher ranks, so a new
// entry lands after every entry with an equal key, as a stable sort puts
// it. A policy change does not reorder anything by itself; the next
// schedule re-ranks the current order and re-sorts it once by the new key.
// Schedule and pop cost O(log n).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/kernel/scheduler_policy.h"
#include "core/kernel/text_hash.h"
#include "core/records/services/llm_queue_entry.h"

namespace qel {

// Virtual times in ascending order with NaN after every number (all NaNs
// equal): a strict weak order, unlike the raw `<` on doubles.
bool virtual_time_before(double a, double b);

class LlmScheduler {
 public:
  // Appends `entry` and brings the queue into the order of `policy`.
  void schedule(LlmQueueEntry entry, SchedulerPolicy policy);

  // Removes and returns the front entry; nothing when the queue is empty.
  std::optional<LlmQueueEntry> pop_front();

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  // Calls of `pid` still waiting.
  uint64_t pending_for(std::string_view pid) const;

  // The entries in queue order, front first.
  std::vector<LlmQueueEntry> entries() const;

 private:
  struct Node {
    LlmQueueEntry entry;
    uint64_t rank = 0;
  };
  struct Before {
    SchedulerPolicy policy = SchedulerPolicy::Cfs;
    bool operator()(const Node& a, const Node& b) const;
  };
  using Tree = std::multiset<Node, Before>;

  // Ranks the current order 0..n-1 and sorts it by `policy`'s key.
  void resort(SchedulerPolicy policy);

  Tree nodes_{Before{SchedulerPolicy::Cfs}};
  uint64_t next_rank_ = 0;
  std::unordered_map<std::string, uint64_t, TextHash, std::equal_to<>> pending_;
};

}  // namespace qel
