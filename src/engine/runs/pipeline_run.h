#pragma once
// An ordered list of actors run one after the other, each actor's answer
// being the next one's input. Every run registers every actor again.
#include <optional>
#include <string>
#include <vector>

#include "engine/facade/facade_result.h"
#include "engine/facade/kernel_handle.h"
#include "engine/llm/client/http_transport.h"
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

// Runs `input` from `user` through every actor, their LLM calls made
// through `client` one after the other. Without `config` each actor answers
// with an echo; an LLM failure becomes that actor's answer (the next actor
// goes on with it) and an error of the result.
// Fails before anything is registered or sent when `config` names no host
// (unknown_provider_refusal) or any actor's namespace is refused; fails when
// an actor's registration or its input packet is refused, and throws
// Interrupted when the user stops an LLM call; what earlier actors wrote
// stays in the kernel. An answer the kernel refuses to store is an error of
// the result.
FacadeResult<PipelineResult> run_pipeline(const KernelHandle& kernel, const HttpTransport& client,
                                          const PipelineDefinition& pipeline,
                                          const std::optional<LlmConfig>& config,
                                          const std::string& input, const std::string& user);

}  // namespace qel
