#pragma once
// The cognitive engine of a Korvane object. It keeps a knowledge graph of its
// own, separate from the object's, the state vector its last ingest compiled,
// the knowledge it compiled, and counts its cognitive cycles.
//
// Every call is made with the kernel already locked by the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_clock.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/records/memory/state_vector.h"
#include "engine/binding/knowledge_reports.h"
#include "engine/facade/facade_result.h"

namespace qel {

class BindingEngine {
 public:
  // An engine on the machine's wall clock.
  BindingEngine();
  // An engine on the given clock (tests drive it by hand).
  explicit BindingEngine(std::shared_ptr<KernelClock> clock);

  // Feeds the namespace's packets into the engine's graph (with the current
  // ingest epoch, which then advances), compiles them into a new state
  // vector, compares it with the kept one and keeps the new one. A
  // namespace without packets changes nothing.
  IngestReport ingest_namespace(const Kernel& kernel, const std::string& namespace_,
                                const std::string& agent_pid);

  // Compiles the namespace again (at the current epoch) and compares the
  // result with the kept state. Changes nothing.
  ContradictionReport check_contradictions(const Kernel& kernel, const std::string& namespace_,
                                           const std::string& agent_pid) const;

  // Writes the insight as a decision packet, records it and adds its
  // entities to the engine's graph as "compiled". A failed write returns
  // its text and changes nothing else.
  FacadeResult<CompiledKnowledge> compile_knowledge(Kernel& kernel, const std::string& agent_pid,
                                                    const std::string& insight,
                                                    std::vector<std::string> source_cids,
                                                    std::vector<std::string> entities,
                                                    double confidence, uint64_t reasoning_steps);

  std::uint32_t cycle_count() const noexcept { return cycle_count_; }
  const KnowledgeGraph& graph() const noexcept { return graph_; }
  uint64_t ingest_epoch() const noexcept { return ingest_epoch_; }
  const std::optional<StateVector>& previous_state() const noexcept { return previous_state_; }
  const std::vector<CompiledKnowledge>& compiled() const noexcept { return compiled_; }

 private:
  std::shared_ptr<KernelClock> clock_;
  KnowledgeGraph graph_;
  uint64_t ingest_epoch_ = 0;
  std::optional<StateVector> previous_state_;
  std::vector<CompiledKnowledge> compiled_;
  std::uint32_t cycle_count_ = 0;
};

}  // namespace qel
