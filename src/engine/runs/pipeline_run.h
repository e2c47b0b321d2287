#pragma once
// An ordered list of actors run one after the other, each actor's answer
// being the next one's input. Every run registers every actor again.
#include <optional>
#include <string>
#include <vector>

#include "engine/facade/facade_result.h"
#include "engine/facade/kernel_handle.h"
#include "engine/llm/llm_config.h"
#include "engine/results/pipeline_result.h"

namespace qel {

struct PipelineActor {
  std::string name;  // need not be unique
  std::string instructions;
};

struct PipelineDefinition {
  std::string name;
  std::vector<PipelineActor> actors;
  std::vector<std::string> compliance;
  std::optional<std::string> route;  // shown, never read by a run
};

// Runs `input` from `user` through every actor. Without `config` each
// actor answers with an echo; an LLM failure becomes that actor's answer.
// Fails when an actor's registration is refused; what earlier actors wrote
// stays in the kernel.
FacadeResult<PipelineResult> run_pipeline(const KernelHandle& kernel,
                                          const PipelineDefinition& pipeline,
                                          const std::optional<LlmConfig>& config,
                                          const std::string& input, const std::string& user);

}  // namespace qel
