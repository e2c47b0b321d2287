#pragma once
// One entity of a knowledge graph, as the graph hands it out (a copy).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/json_map.h"

namespace qel {

struct KnowledgeEntity {
  std::string id;
  std::optional<std::string> entity_type;  // from the add that created it
  std::vector<std::string> tags;           // distinct, in order of first addition
  JsonMap attributes;                      // merged: a later add's value wins
  int64_t first_seen = 0;                  // time of the creating add
  int64_t last_seen = 0;                   // largest time of all adds
  uint64_t mention_count = 0;              // number of adds
  std::vector<uint64_t> epochs;            // distinct, first appearance, newest 500
  std::vector<Cid> source_cids;            // one per add that gave one, newest 100
};

}  // namespace qel
