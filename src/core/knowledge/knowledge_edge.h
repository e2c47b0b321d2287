#pragma once
// One directed, typed edge of a knowledge graph, as the graph hands it out
// (a copy). An edge is identified by (from, to, relation).
#include <cstdint>
#include <string>
#include <vector>

#include "core/cid/cid.h"

namespace qel {

struct KnowledgeEdge {
  std::string from;
  std::string to;
  std::string relation;
  double weight = 0.0;             // as created, then averaged with each merge
  int64_t first_seen = 0;          // time of the creating add
  int64_t last_seen = 0;           // largest time of all adds
  std::vector<Cid> evidence_cids;  // one per add that gave one, newest 100
  std::vector<uint64_t> epochs;    // distinct, first appearance, newest 500
};

// One edge into an entity, as the incoming index lists it.
struct IncomingEdge {
  std::string from;
  std::string relation;

  bool operator==(const IncomingEdge&) const = default;
};

}  // namespace qel
