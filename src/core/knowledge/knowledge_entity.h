#pragma once
// One entity of a knowledge graph.
#include <string>

namespace qel {

struct KnowledgeEntity {
  std::string id;
};

}  // namespace qel
