#pragma once
// One named LLM agent with instructions, and its run: register once, write
// the input, ask the LLM with the kernel unlocked, write the answer and
// build the result from the kernel's whole audit log.
#include <optional>
#include <string>
#include <vector>

#include "engine/facade/facade_result.h"
#include "engine/facade/kernel_handle.h"
#include "engine/llm/client/http_transport.h"
#include "engine/llm/llm_config.h"
#include "engine/results/pipeline_result.h"

namespace qel {

struct AgentDefinition {
  std::string name;
  std::string instructions;  // the system prompt of its LLM calls
  std::vector<std::string> compliance;
  std::optional<std::string> pid;  // kept after the first registration
};

// The agent's pid, registering it in "ns:<name>" (with `model`) the first
// time; the failure text when the kernel refuses the registration.
FacadeResult<std::string> agent_pid_or_register(const KernelHandle& kernel,
                                                AgentDefinition& agent,
                                                std::optional<std::string> model);

// Runs `input` from `user` through the agent, its LLM call made through
// `client` (shared by the runs of one Korvane object, so that they reuse
// its connections). Without `config` the answer is an echo; an LLM failure
// becomes the answer text and the result's error (report_run_failures), as
// does an answer the kernel refuses to store. Fails, before any request is
// sent and with nothing stored or logged, when `config` names no host
// (unknown_provider_refusal), the registration is refused, or the kernel
// refuses the input packet at admission (a suspended or terminated agent),
// with the kernel's text. Throws Interrupted when the user stops the LLM
// call; the input packet is written by then, nothing else.
FacadeResult<PipelineResult> run_agent(const KernelHandle& kernel, const HttpTransport& client,
                                       AgentDefinition& agent,
                                       const std::optional<LlmConfig>& config,
                                       const std::string& input, const std::string& user);

}  // namespace qel
