#include "core/kernel/agent_card_index.h"

#include "core/sync/make_room.h"

namespace qel {

AgentCardIndex::PreparedPublish AgentCardIndex::prepare_publish(const std::string& pid,
                                                                const std::string& did) {
  PreparedPublish prepared;
  prepared.published = Published{did, next_sequence_};
  if (auto mine = by_pid_.find(pid); mine != by_pid_.end()) {
    prepared.mine = &mine->second;
  } else {
    prepared.first = entry_made_apart(by_pid_, pid);
    make_room_for(by_pid_);
  }
  Publishers apart;
  prepared.place = apart.extract(apart.try_emplace(next_sequence_, pid).first);
  if (auto publishers = by_did_.find(did); publishers != by_did_.end()) {
    prepared.publishers = &publishers->second;
  } else {
    prepared.first_publishers = entry_made_apart(by_did_, did);
    make_room_for(by_did_);
  }
  return prepared;
}

void AgentCardIndex::commit(PreparedPublish&& prepared) noexcept {
  ++next_sequence_;
  Published* mine = prepared.mine;
  if (mine != nullptr) {
    // The earlier card leaves its DID's publishers; a DID left without any
    // is dropped, unless it is the one published now.
    const auto old = by_did_.find(mine->did);
    if (old != by_did_.end()) {
      old->second.erase(mine->sequence);
      if (old->second.empty() && &old->second != prepared.publishers) by_did_.erase(old);
    }
  } else {
    mine = &by_pid_.insert(std::move(prepared.first)).position->second;
  }
  *mine = std::move(prepared.published);
  Publishers& publishers =
      prepared.publishers != nullptr
          ? *prepared.publishers
          : by_did_.insert(std::move(prepared.first_publishers)).position->second;
  publishers.insert(std::move(prepared.place));
}

const std::string* AgentCardIndex::latest(std::string_view did) const {
  const auto found = by_did_.find(did);
  if (found == by_did_.end() || found->second.empty()) return nullptr;
  return &found->second.rbegin()->second;
}

}  // namespace qel
