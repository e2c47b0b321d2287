#include "core/kernel/llm_scheduler.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace qel {

bool virtual_time_before(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a < b;
}

bool LlmScheduler::Before::operator()(const Node& a, const Node& b) const {
  switch (policy) {
    case SchedulerPolicy::Fifo:
      break;
    case SchedulerPolicy::WeightedRoundRobin:
      if (a.entry.enqueued_at != b.entry.enqueued_at)
        return a.entry.enqueued_at < b.entry.enqueued_at;
      break;
    case SchedulerPolicy::Cfs:
      if (virtual_time_before(a.entry.virtual_time, b.entry.virtual_time))
        return true;
      if (virtual_time_before(b.entry.virtual_time, a.entry.virtual_time))
        return false;
      break;
  }
  return a.rank < b.rank;
}

void LlmScheduler::resort(SchedulerPolicy policy) {
  Tree sorted{Before{policy}};
  uint64_t rank = 0;
  while (!nodes_.empty()) {
    auto handle = nodes_.extract(nodes_.begin());
    handle.value().rank = rank++;
    sorted.insert(std::move(handle));
  }
  nodes_ = std::move(sorted);
  next_rank_ = rank;
}

void LlmScheduler::schedule(LlmQueueEntry entry, SchedulerPolicy policy) {
  if (nodes_.key_comp().policy != policy) resort(policy);
  ++pending_[entry.agent_pid];
  // Ranks only grow between re-sorts; 2^64 schedules are out of reach.
  nodes_.insert(nodes_.end(), Node{std::move(entry), next_rank_++});
}

std::optional<LlmQueueEntry> LlmScheduler::pop_front() {
  if (nodes_.empty()) return std::nullopt;
  LlmQueueEntry entry = std::move(nodes_.extract(nodes_.begin()).value().entry);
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
  out.reserve(nodes_.size());
  for (const Node& node : nodes_) out.push_back(node.entry);
  return out;
}

}  // namespace qel
