#include "core/kernel/llm_scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

void LlmScheduler::resort(SchedulerPolicy policy) {
  std::vector<Key> keys = ordered_keys();
  uint64_t rank = 0;
  for (Key& key : keys) key.rank = rank++;
  next_rank_ = rank;
  heap_policy_ = policy;
  heap_ = std::move(keys);
  std::make_heap(heap_.begin(), heap_.end(), Later{policy});
}

void LlmScheduler::schedule(LlmQueueEntry entry, SchedulerPolicy policy) {
  if (policy != heap_policy_) resort(policy);
  ++pending_[entry.agent_pid];

  std::size_t slot = slots_.size();
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slots_.emplace_back();
  }
  // Ranks only grow between re-sorts; 2^64 schedules are out of reach.
  heap_.push_back(Key{entry.virtual_time, entry.enqueued_at, next_rank_++, slot});
  slots_[slot] = std::move(entry);
  std::push_heap(heap_.begin(), heap_.end(), Later{heap_policy_});
}

std::optional<LlmQueueEntry> LlmScheduler::pop_front() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), Later{heap_policy_});
  const std::size_t slot = heap_.back().slot;
  heap_.pop_back();

  LlmQueueEntry entry = std::move(slots_[slot]);
  slots_[slot] = LlmQueueEntry{};
  free_slots_.push_back(slot);
  if (auto it = pending_.find(entry.agent_pid); it != pending_.end()) {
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
