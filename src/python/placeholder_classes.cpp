// Agent, Pipeline and PipelineResult: made only by Korvane methods, never
// constructed from Python.
#include "python/module_classes.h"

namespace qel {
namespace {

// The values these classes hold; their fields and methods come with the
// runs and results that make them.
struct AgentState {};
struct PipelineState {};
struct PipelineResultState {};

LazyType agent{ClassSpec{"builtins.Agent", nullptr, sizeof(PyInstance<AgentState>), nullptr,
                         nullptr, nullptr, nullptr, nullptr, &dealloc_instance<AgentState>}};
LazyType pipeline{ClassSpec{"builtins.Pipeline", nullptr, sizeof(PyInstance<PipelineState>),
                            nullptr, nullptr, nullptr, nullptr, nullptr,
                            &dealloc_instance<PipelineState>}};
LazyType pipeline_result{ClassSpec{"builtins.PipelineResult", nullptr,
                                   sizeof(PyInstance<PipelineResultState>), nullptr, nullptr,
                                   nullptr, nullptr, nullptr,
                                   &dealloc_instance<PipelineResultState>}};

}  // namespace

LazyType& agent_type() { return agent; }
LazyType& pipeline_type() { return pipeline; }
LazyType& pipeline_result_type() { return pipeline_result; }

}  // namespace qel
