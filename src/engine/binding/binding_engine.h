#pragma once
// The cognitive engine of a Korvane object. It keeps a knowledge graph of its
// own, separate from the object's, and counts its cognitive cycles.
#include <cstdint>

#include "core/knowledge/knowledge_graph.h"

namespace qel {

class BindingEngine {
 public:
  BindingEngine() = default;

  std::uint32_t cycle_count() const noexcept { return cycle_count_; }
  const KnowledgeGraph& graph() const noexcept { return graph_; }

 private:
  KnowledgeGraph graph_;
  std::uint32_t cycle_count_ = 0;
};

}  // namespace qel
