#pragma once
// A chain of reasoning: steps of thought, each written into the kernel as
// its own packet with the evidence it rests on, and an optional conclusion
// with a confidence, written as a further packet.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/facade/facade_result.h"

namespace qel {

struct ReasoningStep {
  std::string thought;
  std::vector<std::string> evidence_cids;  // empty until the step is written
  std::optional<std::string> action;
  std::optional<std::string> result;
  std::optional<std::string> cid;  // CID text of the step's packet
  uint64_t index = 0;              // position from 0

  bool operator==(const ReasoningStep&) const = default;
};

struct ReasoningChain {
  std::string query;
  std::vector<ReasoningStep> steps;
  // The evidence of every written step, in order, duplicates kept.
  std::vector<std::string> evidence_cids;
  std::optional<std::string> conclusion;
  double confidence = 0.0;

  explicit ReasoningChain(std::string query_text) : query(std::move(query_text)) {}

  // Appends a step without evidence or cid.
  void add_step(std::string thought, std::optional<std::string> action,
                std::optional<std::string> result);

  bool operator==(const ReasoningChain&) const = default;
};

// Adds the step, then writes "STEP {n}: {thought}" (n the number of steps
// after adding) as an extraction packet of "system:reasoner" on
// "pipe:logic", tagged "reasoning", with the evidence as its entities. On
// success the step gets its cid and evidence and the chain the evidence;
// on failure the step stays without them and the write's error comes back.
FacadeResult<std::string> record_reasoning_step(Kernel& kernel, const std::string& agent_pid,
                                                ReasoningChain& chain, std::string thought,
                                                std::optional<std::string> action,
                                                std::optional<std::string> result,
                                                std::vector<std::string> evidence_cids);

// Sets the chain's conclusion and confidence (kept even if the write
// fails), then writes "CONCLUSION (conf={:.2}): {conclusion}" as a decision
// packet of "system:reasoner" on "pipe:logic", tagged "conclusion", with
// the chain's evidence as its entities.
FacadeResult<std::string> record_conclusion(Kernel& kernel, const std::string& agent_pid,
                                            ReasoningChain& chain, std::string conclusion,
                                            double confidence);

}  // namespace qel
