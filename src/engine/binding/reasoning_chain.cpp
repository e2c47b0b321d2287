/*
 * Grows a reasoning chain in memory and mirrors each addition as a kernel packet. In both record
 * functions the chain changes first and the write follows, so a failed write leaves the new
 * thought or conclusion in the chain. Evidence gathers in the chain as steps are written, and the
 * conclusion's packet then cites all of it, so steps should be recorded before the conclusion.
 */
#include "engine/binding/reasoning_chain.h"

#include <utility>

#include "core/kernel/number_text.h"
#include "engine/facade/memory_facade.h"

namespace qel {

void ReasoningChain::add_step(std::string thought, std::optional<std::string> action,
                              std::optional<std::string> result) {
  ReasoningStep step;
  step.thought = std::move(thought);
  step.action = std::move(action);
  step.result = std::move(result);
  // Read before the push, so the size is the position this step is about to take.
  step.index = steps.size();
  steps.push_back(std::move(step));
}

FacadeResult<std::string> record_reasoning_step(Kernel& kernel, const std::string& agent_pid,
                                                ReasoningChain& chain, std::string thought,
                                                std::optional<std::string> action,
                                                std::optional<std::string> result,
                                                std::vector<std::string> evidence_cids) {
  chain.add_step(std::move(thought), std::move(action), std::move(result));
  // The thought was moved into the chain above, so it is read back from there. A step whose write
  // fails keeps its number: after a failed "STEP 2" the next one is "STEP 3".
  const std::string text =
      "STEP " + std::to_string(chain.steps.size()) + ": " + chain.steps.back().thought;
  FacadeResult<Cid> written =
      engine_memory_write(kernel, agent_pid, text, "system:reasoner", "pipe:logic",
                          PacketType::Extraction, std::nullopt, evidence_cids, {"reasoning"});
  if (!written) return FacadeResult<std::string>::failure(std::move(written).error());

  std::string cid = written.value().to_string();
  ReasoningStep& step = chain.steps.back();
  step.cid = cid;
  // The chain copies the evidence before the step takes it over by move; in the other order the
  // chain would gain nothing.
  chain.evidence_cids.insert(chain.evidence_cids.end(), evidence_cids.begin(),
                             evidence_cids.end());
  step.evidence_cids = std::move(evidence_cids);
  return FacadeResult<std::string>::success(std::move(cid));
}

FacadeResult<std::string> record_conclusion(Kernel& kernel, const std::string& agent_pid,
                                            ReasoningChain& chain, std::string conclusion,
                                            double confidence) {
  chain.conclusion = std::move(conclusion);
  chain.confidence = confidence;
  // The parameter has been moved from by now, so the text comes from the chain's copy.
  const std::string text =
      "CONCLUSION (conf=" + fixed_decimal(confidence, 2) + "): " + *chain.conclusion;
  FacadeResult<Cid> written =
      engine_memory_write(kernel, agent_pid, text, "system:reasoner", "pipe:logic",
                          PacketType::Decision, std::nullopt, chain.evidence_cids,
                          {"conclusion"});
  if (!written) return FacadeResult<std::string>::failure(std::move(written).error());
  return FacadeResult<std::string>::success(written.value().to_string());
}

}  // namespace qel
