#pragma once
// The kernel's queue of pending LLM calls.
//
// The queue behaves exactly like a list that, on every schedule, gets the
// new entry appended and is then stable-sorted by the policy's key (Fifo:
// not sorted), and that is always taken from the front. It is kept as a
// binary min-heap of small keys ordered by (policy key, rank), where the
// rank is the entry's place in list order: entries scheduled later get
// higher ranks, so a new entry comes after every entry with an equal key,
// as a stable sort puts it. The entries themselves stay in slots beside the
// heap. A policy change does not reorder anything by itself; the next
// schedule re-ranks the current order and sorts it once by the new key.
// Schedule and pop cost O(log n).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/kernel/scheduler_policy.h"
#include "core/kernel/text_hash.h"
#include "core/sync/make_room.h"
#include "core/records/services/llm_queue_entry.h"

namespace qel {

// Virtual times in ascending order with NaN after every number (all NaNs
// equal): a strict weak order, unlike the raw `<` on doubles.
bool virtual_time_before(double a, double b);

class LlmScheduler {
  using PendingCounts = std::unordered_map<std::string, uint64_t, TextHash, std::equal_to<>>;
  struct Key {
    double virtual_time = 0.0;
    int64_t enqueued_at = 0;
    uint64_t rank = 0;
    std::size_t slot = 0;  // where the entry is kept
  };

 public:
  // An entry ready to be appended: room made for it in the heap, its slot
  // and its agent's count, and for a policy other than the queue's, the
  // queue ranked anew apart. Preparing it changes nothing.
  class [[nodiscard]] PreparedSchedule {
   public:
    PreparedSchedule(PreparedSchedule&&) noexcept = default;
    PreparedSchedule& operator=(PreparedSchedule&&) = delete;

   private:
    friend class LlmScheduler;
    PreparedSchedule() = default;
    LlmQueueEntry entry;
    SchedulerPolicy policy = SchedulerPolicy::Cfs;
    std::optional<std::vector<Key>> resorted;  // the heap for the new policy
    std::optional<EntryToFile<PendingCounts>> pending;  // the agent's count
  };
  PreparedSchedule prepare_schedule(LlmQueueEntry entry, SchedulerPolicy policy);
  // Appends the prepared entry and brings the queue into the order of its
  // policy. Allocates nothing.
  void commit(PreparedSchedule&& prepared) noexcept;

  // The front entry ready to be taken out, room made for the slot it
  // frees. Preparing it changes nothing.
  class [[nodiscard]] PreparedPop {
   public:
    PreparedPop(PreparedPop&&) noexcept = default;
    PreparedPop& operator=(PreparedPop&&) = delete;
    const LlmQueueEntry& entry() const { return *entry_; }

   private:
    friend class LlmScheduler;
    explicit PreparedPop(const LlmQueueEntry& entry) : entry_(&entry) {}
    const LlmQueueEntry* entry_;
  };
  // The queue must not be empty.
  PreparedPop prepare_pop_front();
  // Removes and returns the front entry. Allocates nothing.
  LlmQueueEntry commit(PreparedPop&& prepared) noexcept;

  std::size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }
  // Calls of `pid` still waiting.
  uint64_t pending_for(std::string_view pid) const;

  // The entries in queue order, front first (sorts a copy of the keys).
  std::vector<LlmQueueEntry> entries() const;

 private:
  friend class KernelTestAccess;  // tests read the whole state
  // Whether `a` stands before `b` in the queue under `policy`.
  static bool before(SchedulerPolicy policy, const Key& a, const Key& b);
  // The heap functions keep the greatest element in front; "greater" here
  // means "later in the queue", so the front is the earliest call.
  struct Later {
    SchedulerPolicy policy;
    bool operator()(const Key& a, const Key& b) const { return before(policy, b, a); }
  };

  // The keys in queue order.
  std::vector<Key> ordered_keys() const;
  // The current order ranked 0..n-1, as a heap for `policy`.
  std::vector<Key> resorted(SchedulerPolicy policy) const;

  SchedulerPolicy heap_policy_ = SchedulerPolicy::Cfs;
  std::vector<Key> heap_;
  std::vector<LlmQueueEntry> slots_;
  std::vector<std::size_t> free_slots_;
  uint64_t next_rank_ = 0;
  PendingCounts pending_;
};

}  // namespace qel
