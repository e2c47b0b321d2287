// The binding engine's ingest of a namespace and its contradiction check.
#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/state/state_vector_compiler.h"
#include "core/state/state_vector_diff.h"
#include "engine/binding/binding_engine.h"

namespace qel {
namespace {

// The range-window root the engine compiles with: no sealed range.
constexpr Root32 kNoRangeRoot{};

// How strongly two states interfere, from the delta between them.
struct Interference {
  std::size_t contradictions = 0;
  std::size_t removed = 0;
  double score = 0.0;
  bool flagged = false;
};

// Both the ingest and the contradiction check judge a delta here, so they share one scale and one
// threshold.
Interference interference_of(const StateDelta& delta) {
  Interference i;
  i.contradictions = delta.contradictions_detected.size();
  i.removed = delta.entities_removed.size();
  const std::size_t total = delta.entities_added.size() + delta.entities_changed.size() +
                            i.removed + i.contradictions;
  // An empty delta keeps the score at 0 and avoids a division by zero.
  if (total > 0) {
    const double share = std::min(
        1.0, static_cast<double>(i.contradictions) / static_cast<double>(total));
    // One entity added, two removed and one contradiction make a total of 4: 2 * 0.1 + 1 / 4 =
    // 0.45.
    i.score = std::min(1.0, static_cast<double>(i.removed) * 0.1 + share);
  }
  // A single contradiction is enough to flag; removals alone need three, which score at least 0.3.
  i.flagged = i.contradictions > 0 || i.removed >= 3;
  return i;
}

}  // namespace

IngestReport BindingEngine::ingest_namespace(const Kernel& kernel, const std::string& namespace_,
                                             const std::string& agent_pid) {
  IngestReport report;
  // The pointers made from this vector refer to its elements, so it must stay alive and unchanged
  // until the ingest is done.
  std::vector<MemPacket> stored = kernel.packets_in_namespace(namespace_);
  const std::vector<const MemPacket*> packets = pointers_to(stored);
  // This return leaves the epoch and the kept state alone, so the next ingest still compares with
  // the last one that had packets.
  if (packets.empty()) {
    report.warnings.push_back("No packets in namespace");
    report.total_entities = graph_.entity_count();
    return report;
  }
  // The graph's change, the new state and the report are all made before
  // the engine changes, so an ingest is all or nothing.
  PreparedIngest prepared = prepare_ingest(packets, namespace_, agent_pid);
  const uint64_t before = graph_.entity_count();
  const uint64_t after = before + prepared.graph.created_entities();
  const uint64_t grown = after - before;
  // With 10 entities before, 2 created and 5 packets, this is max(2, min(12, 5)) = 5.
  report.entities_upserted = std::max<uint64_t>(grown, std::min<uint64_t>(after, packets.size()));
  report.total_entities = after;
  // The comparison must come before the commit, which overwrites the kept state and moves the new
  // one out of `prepared`. A first ingest has nothing to compare with and reports a score of 0.
  if (previous_state_) {
    const Interference i =
        interference_of(diff_state_vectors(*previous_state_, prepared.state, *clock_).delta);
    report.interference_score = i.score;
    if (i.flagged) {
      report.warnings.push_back("Contradiction detected: " + std::to_string(i.contradictions) +
                                " contradictions, " + std::to_string(i.removed) +
                                " entities removed");
      report.contradiction_detected = true;
    }
  }
  commit(std::move(prepared));
  return report;
}

BindingEngine::PreparedIngest BindingEngine::prepare_ingest(
    std::span<const MemPacket* const> packets, const std::string& namespace_,
    const std::string& agent_pid) {
  // The state carries the epoch that commit is about to reach, while the graph's change is
  // prepared with the current one.
  return PreparedIngest{graph_.prepare_ingest(packets, ingest_epoch_),
                        build_state_vector(ingest_epoch_ + 1, agent_pid, namespace_, packets,
                                           kNoRangeRoot, *clock_)};
}

void BindingEngine::commit(PreparedIngest&& prepared) noexcept {
  // commit is noexcept, so a throwing move would end the program halfway through the change; this
  // stops the build instead.
  static_assert(std::is_nothrow_move_assignable_v<std::optional<StateVector>>);
  graph_.commit(std::move(prepared.graph));
  ++ingest_epoch_;
  previous_state_ = std::move(prepared.state);
}

// Nothing is committed: repeated checks compare with the same kept state until an ingest replaces
// it.
ContradictionReport BindingEngine::check_contradictions(const Kernel& kernel,
                                                        const std::string& namespace_,
                                                        const std::string& agent_pid) const {
  ContradictionReport report;
  if (!previous_state_) {
    report.warnings.push_back("No previous state to compare");
    return report;
  }
  std::vector<MemPacket> stored = kernel.packets_in_namespace(namespace_);
  const std::vector<const MemPacket*> packets = pointers_to(stored);
  // The current epoch is used without the + 1 of an ingest, since a check does not advance it. An
  // empty namespace is not turned away here but compared like the others.
  const StateVector state =
      build_state_vector(ingest_epoch_, agent_pid, namespace_, packets, kNoRangeRoot, *clock_);
  const InterferenceEdge edge = diff_state_vectors(*previous_state_, state, *clock_);
  const Interference i = interference_of(edge.delta);
  report.interference_score = i.score;
  report.phase_delta = edge.confidence;
  if (i.flagged) {
    report.warnings.push_back("Belief conflict: " + std::to_string(i.contradictions) +
                              " contradictions");
    report.has_contradictions = true;
  }
  return report;
}

}  // namespace qel
