#pragma once
// Finds the agent whose published card carries a DID without scanning the
// cards. Each agent has at most one card; when several agents publish the
// same DID, the one that published most recently is found.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/kernel/text_hash.h"
#include "core/sync/make_room.h"

namespace qel {

class AgentCardIndex {
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  using Publishers = std::map<uint64_t, std::string>;  // sequence -> pid

  struct Published {
    std::string did;
    uint64_t sequence = 0;
  };

 public:
  // A publication made ready: the publisher's new record and its place
  // among the DID's publishers, each made apart. Preparing it changes
  // nothing.
  class [[nodiscard]] PreparedPublish {
   public:
    PreparedPublish(PreparedPublish&&) noexcept = default;
    PreparedPublish& operator=(PreparedPublish&&) = delete;

   private:
    friend class AgentCardIndex;
    PreparedPublish(EntryToFile<TextMap<Published>> mine,
                    EntryToFile<TextMap<Publishers>> publishers, Published published)
        : mine(std::move(mine)), publishers(std::move(publishers)),
          published(std::move(published)) {}
    EntryToFile<TextMap<Published>> mine;         // the publisher's record
    EntryToFile<TextMap<Publishers>> publishers;  // the DID's publishers
    Published published;                          // what the record becomes
    std::optional<EntryToFile<Publishers>> place;  // the publisher among them
  };
  // `pid` now publishes a card under `did`, replacing its earlier card.
  PreparedPublish prepare_publish(const std::string& pid, const std::string& did);
  // Allocates nothing.
  void commit(PreparedPublish&& prepared) noexcept;

  // The pid of the latest publisher whose current card carries `did`.
  const std::string* latest(std::string_view did) const;

 private:
  friend class KernelTestAccess;  // tests read the whole state
  TextMap<Published> by_pid_;
  TextMap<Publishers> by_did_;
  uint64_t next_sequence_ = 0;
};

}  // namespace qel
