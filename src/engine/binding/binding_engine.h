#pragma once
// The cognitive engine of a Korvane object. It keeps a knowledge graph of its
// own, separate from the object's, the state vector its last ingest compiled,
// the knowledge it compiled, and counts its cognitive cycles.
//
// Every call is made with the kernel already locked by the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_clock.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/records/memory/state_vector.h"
#include "engine/binding/cognitive_cycle.h"
#include "engine/binding/grounded_retrieval.h"
#include "engine/binding/grounding_table.h"
#include "engine/binding/judgment_profile.h"
#include "engine/binding/knowledge_reports.h"
#include "engine/claims/claim.h"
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

  // One pass of perceive, retrieve, reason, reflect and act for one input:
  // perception writes the input (failure ends the cycle with its text),
  // the namespace "ns:" + the pid's last segment is ingested, the engine's
  // graph is queried for the perceived entities, an optional plan, one or
  // two reasoning steps and a conclusion are written, and the result is
  // kept. A failed write returns its text; nothing is rolled back, and the
  // cycle is counted with the phase it reached. A cycle that runs out of
  // memory (std::bad_alloc) leaves the count and the phase as they were.
  FacadeResult<CycleResult> cognitive_cycle(Kernel& kernel, const std::string& agent_pid,
                                            const std::string& input, const std::string& user,
                                            const std::string& pipeline,
                                            std::optional<std::string> session_id,
                                            const std::vector<Claim>* claims,
                                            const std::string& goal,
                                            const std::vector<std::string>& steps);

  // Counts over the completed cycles; the arguments are only echoed.
  CognitiveReport cognitive_report(std::string agent_pid, std::string namespace_) const;

  // Grounded retrieval over the engine's own graph (rrf_k 60, no floor).
  RetrievalResult retrieve_context(const Kernel& kernel, const std::vector<std::string>& entities,
                                   const std::vector<std::string>& keywords,
                                   uint64_t token_budget, uint64_t max_facts,
                                   const GroundingTable* grounding) const;

  CognitivePhase phase() const noexcept { return phase_; }
  const JudgmentProfile& profile() const noexcept { return profile_; }
  // No operation loads a table into the engine: cycles run ungrounded.
  const GroundingSlot& grounding() const noexcept { return grounding_; }
  uint64_t token_budget() const noexcept { return token_budget_; }
  uint64_t max_facts() const noexcept { return max_facts_; }
  // The last completed cycle, if any.
  const std::optional<CycleResult>& last_cycle() const noexcept { return last_cycle_; }
  std::uint32_t cycle_count() const noexcept { return cycle_count_; }
  const KnowledgeGraph& graph() const noexcept { return graph_; }
  uint64_t ingest_epoch() const noexcept { return ingest_epoch_; }
  const std::optional<StateVector>& previous_state() const noexcept { return previous_state_; }
  const std::vector<CompiledKnowledge>& compiled() const noexcept { return compiled_; }

 private:
  // An ingest made ready: the graph's change and the state it compiles to.
  struct [[nodiscard]] PreparedIngest {
    KnowledgeGraph::PreparedIngest graph;
    StateVector state;
  };
  // A compilation made ready before its packet is written: the graph's
  // adds (their time is the write's) and the record kept, with room for
  // the packet identifier's text.
  struct [[nodiscard]] PreparedCompile {
    KnowledgeGraph::PreparedEntityAdds graph;
    CompiledKnowledge kept;
  };

  PreparedIngest prepare_ingest(std::span<const MemPacket* const> packets,
                                const std::string& namespace_, const std::string& agent_pid);
  void commit(PreparedIngest&& prepared) noexcept;
  PreparedCompile prepare_compile(const CompiledKnowledge& compiled);
  void commit(PreparedCompile&& prepared, const Cid& written, int64_t time_ms) noexcept;

  std::shared_ptr<KernelClock> clock_;
  KnowledgeGraph graph_;
  uint64_t ingest_epoch_ = 0;
  std::optional<StateVector> previous_state_;
  std::vector<CompiledKnowledge> compiled_;
  std::uint32_t cycle_count_ = 0;
  JudgmentProfile profile_;
  GroundingSlot grounding_;
  uint64_t token_budget_ = 4096;
  uint64_t max_facts_ = 20;
  CognitivePhase phase_ = CognitivePhase::Idle;
  // Running sums over the completed cycles (only these and the last cycle
  // are ever read, so the cycles themselves are not kept); they saturate.
  struct CycleTotals {
    uint64_t reasoning_steps = 0;
    uint64_t decisions = 0;
    uint64_t contradictions = 0;
  };
  CycleTotals totals_;
  std::optional<CycleResult> last_cycle_;
};

}  // namespace qel
