#pragma once
// The values of the run-side classes. Agents and pipelines hold a copy of
// their Korvane object's runtime (the source of their LLM settings), one
// more reference to its kernel and a copy of its LLM client (whose copies
// share their connections); a result holds its value and nothing else.
#include "api/builder/korvane_runtime.h"
#include "engine/facade/kernel_handle.h"
#include "engine/llm/client/llm_client.h"
#include "engine/results/pipeline_result.h"
#include "engine/runs/agent_run.h"
#include "engine/runs/pipeline_run.h"

namespace qel {

struct AgentState {
  KorvaneRuntime runtime;
  AgentDefinition agent;
  KernelHandle kernel;
  LlmClient llm_client;
};

struct PipelineState {
  KorvaneRuntime runtime;
  PipelineDefinition pipeline;
  KernelHandle kernel;
  LlmClient llm_client;
};

struct PipelineResultState {
  PipelineResult result;
};

// A new PipelineResult object around `result`; a failed allocation panics.
Fallible<PyRef> make_pipeline_result(PipelineResult result);

}  // namespace qel
