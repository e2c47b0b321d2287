#pragma once
// The entity graph of a Korvane object (and, separately, of its binding
// engine): entities keyed by id, with their edges and lookup indexes.
#include <cstddef>
#include <string>
#include <unordered_map>

#include "core/knowledge/knowledge_entity.h"

namespace qel {

class KnowledgeGraph {
 public:
  KnowledgeGraph() = default;

  std::size_t entity_count() const noexcept { return entities_.size(); }

 private:
  std::unordered_map<std::string, KnowledgeEntity> entities_;
};

}  // namespace qel
