/*
 * Keeps waiting LLM calls in order with a heap of keys, each pointing to the slot that holds its
 * entry. Scheduling and popping both run in two steps: prepare does what may allocate, then a
 * noexcept commit updates the heap, slots and per-agent counts together. Nothing else may change
 * the queue between the two, since commit relies on the room made and on the front still being the
 * same.
 */
#include "core/kernel/llm_scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/sync/make_room.h"

namespace qel {

bool virtual_time_before(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a < b;
}

bool LlmScheduler::before(SchedulerPolicy policy, const Key& a, const Key& b) {
  switch (policy) {
    case SchedulerPolicy::Fifo:
      break;
    case SchedulerPolicy::WeightedRoundRobin:
      if (a.enqueued_at != b.enqueued_at) return a.enqueued_at < b.enqueued_at;
      break;
    case SchedulerPolicy::Cfs:
      if (virtual_time_before(a.virtual_time, b.virtual_time)) return true;
      // Testing the other direction too leaves only ties, which fall through to the rank.
      if (virtual_time_before(b.virtual_time, a.virtual_time)) return false;
      break;
  }
  return a.rank < b.rank;
}

std::vector<LlmScheduler::Key> LlmScheduler::ordered_keys() const {
  std::vector<Key> keys = heap_;
  std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
    return before(heap_policy_, a, b);
  });
  return keys;
}

std::vector<LlmScheduler::Key> LlmScheduler::resorted(SchedulerPolicy policy) const {
  std::vector<Key> keys = ordered_keys();
  keys.reserve(keys.size() + 1);  // for the entry being scheduled
  uint64_t rank = 0;
  // Renumbering makes the old order the tie-breaker under the new policy: ranks 4, 9 and 12 become
  // 0, 1 and 2.
  for (Key& key : keys) key.rank = rank++;
  std::make_heap(keys.begin(), keys.end(), Later{policy});
  return keys;
}

LlmScheduler::PreparedSchedule LlmScheduler::prepare_schedule(LlmQueueEntry entry,
                                                              SchedulerPolicy policy) {
  PreparedSchedule prepared;
  if (policy != heap_policy_) prepared.resorted = resorted(policy);
  else make_room_for(heap_);
  prepared.pending.emplace(entry_to_file(pending_, entry.agent_pid, 0));
  if (free_slots_.empty()) make_room_for(slots_);
  prepared.entry = std::move(entry);
  prepared.policy = policy;
  return prepared;
}

void LlmScheduler::commit(PreparedSchedule&& prepared) noexcept {
  if (prepared.resorted) {
    // The size must be read before the move below empties the vector; with three entries kept, the
    // new one gets rank 3.
    next_rank_ = prepared.resorted->size();
    heap_ = std::move(*prepared.resorted);
    heap_policy_ = prepared.policy;
  }
  ++prepared.pending->file();

  std::size_t slot = slots_.size();
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slots_.emplace_back();
  }
  // Ranks only grow between re-sorts; 2^64 schedules are out of reach.
  LlmQueueEntry& entry = slots_[slot] = std::move(prepared.entry);
  heap_.push_back(Key{entry.virtual_time, entry.enqueued_at, next_rank_++, slot});
  std::push_heap(heap_.begin(), heap_.end(), Later{heap_policy_});
}

LlmScheduler::PreparedPop LlmScheduler::prepare_pop_front() {
  // The commit pushes the freed slot here and must not allocate.
  make_room_for(free_slots_);
  return PreparedPop(slots_[heap_.front().slot]);
}

LlmQueueEntry LlmScheduler::commit(PreparedPop&&) noexcept {
  // Moves the front key to the back of the vector, where its slot is read before the key is
  // dropped.
  std::pop_heap(heap_.begin(), heap_.end(), Later{heap_policy_});
  const std::size_t slot = heap_.back().slot;
  heap_.pop_back();

  LlmQueueEntry entry = std::move(slots_[slot]);
  slots_[slot] = LlmQueueEntry{};
  free_slots_.push_back(slot);
  if (auto it = pending_.find(entry.agent_pid); it != pending_.end()) {
    // Dropping a count at zero keeps agents with nothing waiting out of the table.
    if (--it->second == 0) pending_.erase(it);
  }
  return entry;
}

uint64_t LlmScheduler::pending_for(std::string_view pid) const {
  const auto it = pending_.find(pid);
  return it == pending_.end() ? 0 : it->second;
}

std::vector<LlmQueueEntry> LlmScheduler::entries() const {
  std::vector<LlmQueueEntry> out;
  out.reserve(heap_.size());
  for (const Key& key : ordered_keys()) out.push_back(slots_[key.slot]);
  return out;
}

}  // namespace qel
