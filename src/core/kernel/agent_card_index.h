#pragma once
// Finds the agent whose published card carries a DID without scanning the
// cards. Each agent has at most one card; when several agents publish the
// same DID, the one that published most recently is found.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/kernel/text_hash.h"

namespace qel {

class AgentCardIndex {
 public:
  // `pid` now publishes a card under `did`, replacing its earlier card.
  void publish(const std::string& pid, const std::string& did);

  // The pid of the latest publisher whose current card carries `did`.
  const std::string* latest(std::string_view did) const;

 private:
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  struct Published {
    std::string did;
    uint64_t sequence = 0;
  };

  TextMap<Published> by_pid_;
  TextMap<std::map<uint64_t, std::string>> by_did_;  // sequence -> pid
  uint64_t next_sequence_ = 0;
};

}  // namespace qel
