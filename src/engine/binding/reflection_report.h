#pragma once
// Grading a chain of reasoning: how much of it rests on evidence, how its
// neighbouring steps connect, whether it concludes, and whether the agent
// should reconsider.
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/binding/judgment_profile.h"
#include "engine/binding/reasoning_chain.h"

namespace qel {

struct ReflectionReport {
  std::string grade;  // "A+", "A", "B", "C", "D" or "F"
  std::vector<std::string> weaknesses;
  std::vector<std::string> suggestions;
  double evidence_coverage = 0.0;  // 0 to 1
  double coherence = 0.0;          // 0 to 1
  double completeness = 0.0;       // 0, 0.5 or 1
  uint32_t quality_score = 0;      // 0 to 100
  bool should_reconsider = false;

  bool operator==(const ReflectionReport&) const = default;
};

// Never fails. Reads the kernel only for a judgment report under `profile`,
// whose warnings also ask for reconsideration.
ReflectionReport grade_reasoning(const Kernel& kernel, const ReasoningChain& chain,
                                 const JudgmentProfile& profile);

}  // namespace qel
