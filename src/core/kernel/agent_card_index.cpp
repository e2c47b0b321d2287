/*
 * Keeps two maps in step: each pid's current DID and sequence number, and each DID's publishers
 * ordered by that number. prepare_publish makes the new entries apart, and commit removes the
 * pid's earlier place before filing them.
 */
#include "core/kernel/agent_card_index.h"

#include "core/sync/make_room.h"

namespace qel {

AgentCardIndex::PreparedPublish AgentCardIndex::prepare_publish(const std::string& pid,
                                                                const std::string& did) {
  PreparedPublish prepared(entry_to_file(by_pid_, pid), entry_to_file(by_did_, did),
                           Published{did, next_sequence_});
  // The number advances only in commit, so each publication must be committed before the next is
  // prepared, or both would claim the same place.
  prepared.place.emplace(entry_to_file(prepared.publishers.value(), next_sequence_, pid));
  return prepared;
}

void AgentCardIndex::commit(PreparedPublish&& prepared) noexcept {
  ++next_sequence_;
  if (!prepared.mine.made()) {
    // The earlier card leaves its DID's publishers; a DID left without any
    // is dropped, unless it is the one published now.
    const Published& mine = prepared.mine.value();
    const auto old = by_did_.find(mine.did);
    if (old != by_did_.end()) {
      old->second.erase(mine.sequence);
      if (old->second.empty() && &old->second != &prepared.publishers.value()) by_did_.erase(old);
    }
  }
  // Overwritten only now, because the cleanup above still reads the old DID and sequence from this
  // record.
  prepared.mine.file() = std::move(prepared.published);
  prepared.publishers.file();
  prepared.place->file();
}

const std::string* AgentCardIndex::latest(std::string_view did) const {
  const auto found = by_did_.find(did);
  if (found == by_did_.end() || found->second.empty()) return nullptr;
  // Sequence numbers only grow, so the last key is the latest publisher.
  return &found->second.rbegin()->second;
}

}  // namespace qel
