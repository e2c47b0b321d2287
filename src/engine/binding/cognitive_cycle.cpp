/*
 * Runs one pass of the engine from input to recorded conclusion, and reports totals over the
 * passes so far. Perception writes the input as a packet. Its entities then drive retrieval from
 * the graph, whose fact count feeds a reasoning chain, and that chain is graded and closed with a
 * decision. The first step that fails ends the pass early. Count and phase then still advance, but
 * the totals and the last result stay those of completed cycles. The report reads this shared
 * state without changing it.
 */
#include "engine/binding/cognitive_cycle.h"

#include <algorithm>
#include <utility>

#include "core/kernel/saturating.h"
#include "core/text/unicode_text.h"
#include "engine/binding/binding_engine.h"
#include "engine/binding/grounded_retrieval.h"
#include "engine/binding/perception.h"
#include "engine/binding/plan.h"
#include "engine/binding/reasoning_chain.h"
#include "engine/binding/reflection_report.h"

namespace qel {
namespace {

constexpr std::size_t kObservedInputBytes = 100;

// "ns:" and what follows the pid's last ':' (the whole pid without one).
std::string cycle_namespace(std::string_view pid) {
  // "a:b:c" gives "ns:c", "agent" gives "ns:agent", and a pid ending in ':' gives a bare "ns:".
  // Pids that share their last part therefore share a namespace.
  const std::size_t colon = pid.rfind(':');
  return "ns:" + std::string(colon == std::string_view::npos ? pid : pid.substr(colon + 1));
}

uint32_t saturating_u32(uint64_t n) {
  // 4294967296 becomes 4294967295 instead of wrapping to 0.
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

FacadeResult<CycleResult> BindingEngine::cognitive_cycle(
    Kernel& kernel, const std::string& agent_pid, const std::string& input,
    const std::string& user, const std::string& pipeline, std::optional<std::string> session_id,
    const std::vector<Claim>* claims, const std::string& goal,
    const std::vector<std::string>& steps) {
  // The count and the phase reached move when the cycle ends, completed or
  // ended by a step's failure text; running out of memory part way leaves
  // them as they were.
  const uint32_t number = saturating_add(cycle_count_, uint32_t{1});
  // Captured by reference below, so a failure records the phase current at that moment. It must be
  // advanced before the first step of each phase that can fail.
  CognitivePhase reached = CognitivePhase::Perceiving;
  const auto fail = [&](std::string error) {
    // Built before the members are touched: if this allocation throws, count and phase are still
    // the old ones.
    FacadeResult<CycleResult> failed = FacadeResult<CycleResult>::failure(std::move(error));
    cycle_count_ = number;
    phase_ = reached;
    return failed;
  };
  CycleResult cycle;
  cycle.cycle_number = number;

  PerceptionSettings settings;
  settings.judgment_profile = profile_;
  settings.max_entities = 20;
  settings.packet_type = PacketType::Input;
  settings.extract_claims = claims != nullptr;
  // The session id is moved from here and can't be used further down. The grounding table is
  // passed as a pointer into the engine's own optional, or null when there is none.
  FacadeResult<PerceptionResult> perceived =
      engine_perceive_observe(kernel, agent_pid, input, user, pipeline, std::move(session_id),
                              claims, grounding_ ? &*grounding_ : nullptr, settings);
  if (!perceived) return fail(std::move(perceived).error());
  PerceptionResult perception = std::move(perceived).value();
  cycle.observation_cid = perception.cid;
  cycle.quality_score = perception.quality_score;
  cycle.warnings = std::move(perception.warnings);
  const uint32_t quality = perception.quality_score;

  reached = CognitivePhase::Retrieving;
  const std::string namespace_ = cycle_namespace(agent_pid);
  IngestReport ingest = ingest_namespace(kernel, namespace_, agent_pid);
  cycle.contradiction_detected = ingest.contradiction_detected;
  // Ingest warnings reach the caller only together with a contradiction; otherwise they are
  // dropped.
  if (ingest.contradiction_detected)
    for (std::string& warning : ingest.warnings) cycle.warnings.push_back(std::move(warning));

  RetrievalConfig retrieval;
  retrieval.token_budget = token_budget_;
  retrieval.max_facts = max_facts_;
  // The qualification is needed: inside a member function the plain name would find
  // BindingEngine::retrieve_context, which hides the free function.
  const RetrievalResult retrieved =
      qel::retrieve_context(retrieval, graph_, kernel, perception.entities, {},
                       grounding_ ? &*grounding_ : nullptr);
  cycle.facts_retrieved = retrieved.facts_included;

  reached = CognitivePhase::Reasoning;
  std::optional<Plan> plan;
  // Without steps no plan is made, and the goal serves only the reasoning chain.
  if (!steps.empty()) {
    FacadeResult<Plan> made = create_plan(kernel, agent_pid, goal, steps);
    if (!made) return fail(std::move(made).error());
    plan = std::move(made).value();
  }

  ReasoningChain chain(goal);
  const std::string observed = "Observed: " +
                               std::string(cut_to_bytes(input, kObservedInputBytes)) +
                               " (quality=" + std::to_string(quality) + ")";
  FacadeResult<std::string> step = record_reasoning_step(kernel, agent_pid, chain, observed,
                                                         std::nullopt, std::nullopt,
                                                         {perception.cid});
  if (!step) return fail(std::move(step).error());
  // Counts the facts left after the budget cut, so a budget that drops every fact leaves the chain
  // with one step.
  if (retrieved.facts_included > 0) {
    step = record_reasoning_step(
        kernel, agent_pid, chain,
        "Retrieved " + std::to_string(retrieved.facts_included) + " facts from knowledge graph",
        "knowledge_retrieve", std::nullopt, {});
    if (!step) return fail(std::move(step).error());
  }
  cycle.reasoning_steps = chain.steps.size();

  reached = CognitivePhase::Reflecting;
  const ReflectionReport reflection = grade_reasoning(kernel, chain, profile_);
  if (reflection.should_reconsider)
    cycle.warnings.push_back("Reflection suggests reconsideration (score=" +
                             std::to_string(reflection.quality_score) + ")");
  std::optional<ContradictionReport> check;
  if (ingest.contradiction_detected) check = check_contradictions(kernel, namespace_, agent_pid);
  // A plan is reflected on even without a contradiction, with null in place of the report.
  if (plan && reflect_on_plan(*plan, check ? &*check : nullptr))
    cycle.warnings.emplace_back("Plan revised due to contradiction");

  reached = CognitivePhase::Acting;
  // A quality of 85 gives 0.85; anything above 100 is capped at 1.0.
  const double confidence = std::min(static_cast<double>(quality) / 100.0, 1.0);
  FacadeResult<std::string> decision =
      record_conclusion(kernel, agent_pid, chain,
                        "Processed input with quality=" + std::to_string(quality), confidence);
  if (!decision) return fail(std::move(decision).error());
  cycle.decision_cid = std::move(decision).value();

  // The copy kept is made before the cycle's totals change.
  std::optional<CycleResult> kept = cycle;
  // From here only integer updates and the move of the finished copy touch the members, so count,
  // phase, totals and last cycle change together.
  cycle_count_ = number;
  phase_ = CognitivePhase::Complete;
  totals_.reasoning_steps = saturating_add(totals_.reasoning_steps, cycle.reasoning_steps);
  if (!cycle.decision_cid.empty())
    totals_.decisions = saturating_add(totals_.decisions, uint64_t{1});
  if (cycle.contradiction_detected)
    totals_.contradictions = saturating_add(totals_.contradictions, uint64_t{1});
  last_cycle_ = std::move(kept);
  return FacadeResult<CycleResult>::success(std::move(cycle));
}

CognitiveReport BindingEngine::cognitive_report(std::string agent_pid,
                                                std::string namespace_) const {
  CognitiveReport report;
  report.agent_pid = std::move(agent_pid);
  report.namespace_ = std::move(namespace_);
  // Cycles ended by a failure count here but not in the totals below: three cycles with one failed
  // give 3, with at most 2 decisions.
  report.total_cycles = cycle_count_;
  report.total_observations = cycle_count_;
  report.total_reasoning_steps = saturating_u32(totals_.reasoning_steps);
  report.total_decisions = saturating_u32(totals_.decisions);
  report.contradictions_detected = saturating_u32(totals_.contradictions);
  report.compilations = saturating_u32(compiled_.size());
  // Stays 0 until a cycle completes; a later failed cycle leaves the earlier score in place.
  report.final_quality_score = last_cycle_ ? last_cycle_->quality_score : 0;
  return report;
}

}  // namespace qel
