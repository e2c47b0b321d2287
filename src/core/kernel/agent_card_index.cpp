#include "core/kernel/agent_card_index.h"

namespace qel {

void AgentCardIndex::publish(const std::string& pid, const std::string& did) {
  const uint64_t sequence = next_sequence_++;
  auto [mine, fresh] = by_pid_.try_emplace(pid);
  if (!fresh) {
    const auto old = by_did_.find(mine->second.did);
    if (old != by_did_.end()) {
      old->second.erase(mine->second.sequence);
      if (old->second.empty()) by_did_.erase(old);
    }
  }
  mine->second = Published{did, sequence};
  by_did_[did].emplace(sequence, pid);
}

const std::string* AgentCardIndex::latest(std::string_view did) const {
  const auto found = by_did_.find(did);
  if (found == by_did_.end() || found->second.empty()) return nullptr;
  return &found->second.rbegin()->second;
}

}  // namespace qel
