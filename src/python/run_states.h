#pragma once
// The values of the run-side classes. Agents and pipelines hold a copy of
// their Korvane object's runtime (the source of their LLM settings) and one
// more reference to its kernel; a result holds its value and nothing else.
#include "api/builder/korvane_runtime.h"
#include "engine/facade/kernel_handle.h"
#include "engine/results/pipeline_result.h"
#include "engine/runs/agent_run.h"
#include "engine/runs/pipeline_run.h"

namespace qel {

struct AgentState {
  KorvaneRuntime runtime;
  AgentDefinition agent;
  KernelHandle kernel;
};

struct PipelineState {
  KorvaneRuntime runtime;
  PipelineDefinition pipeline;
  KernelHandle kernel;
};

struct PipelineResultState {
  PipelineResult result;
};

// A new PipelineResult object around `result`; a failed allocation panics.
Fallible<PyRef> make_pipeline_result(PipelineResult result);

}  // namespace qel
