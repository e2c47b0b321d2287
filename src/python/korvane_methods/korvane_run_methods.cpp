// Korvane.agent and Korvane.pipeline: the run-side objects, each with a
// copy of this object's runtime and LLM client and one more reference to
// its kernel.
#include <string>

#include "python/binding/method_glue.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"
#include "python/run_states.h"

namespace qel {
namespace {

// Turns call arguments into new Agent and Pipeline instances. Each body borrows the Korvane state
// shared, reads its texts, checks the argument reader once, then moves the texts into a definition
// and passes that to create_instance with the runtime, kernel handle and client of the borrowed
// state. The method table ties each body to its argument spec.
constexpr ArgumentSpec kAgentSpec{"Korvane", "agent", {"name", "instructions"}, 2};
constexpr ArgumentSpec kPipelineSpec{"Korvane", "pipeline", {"name"}, 1};

Fallible<PyRef> agent_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_shared<KorvaneState>(self, korvane_type());
  if (!me.ok()) return std::move(me).failure();
  std::string name = args.text(0);
  std::string instructions = args.text(1);
  // One check covers both reads above, so neither text may be used before it.
  if (!args.ok()) return args.take_failure();
  AgentDefinition agent{std::move(name), std::move(instructions), {}, std::nullopt};
  return create_instance(agent_type().get(), AgentState{me->runtime, std::move(agent), me->kernel,
                                                       me->llm_client});
}

Fallible<PyRef> pipeline_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_shared<KorvaneState>(self, korvane_type());
  if (!me.ok()) return std::move(me).failure();
  std::string name = args.text(0);
  if (!args.ok()) return args.take_failure();
  // Just the name is set here; the Pipeline's own builder methods fill in actors, compliance and
  // route later.
  PipelineDefinition pipeline{std::move(name), {}, {}, std::nullopt};
  return create_instance(pipeline_type().get(), PipelineState{me->runtime, std::move(pipeline),
                                                             me->kernel, me->llm_client});
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> korvane_run_methods() {
  // Static because the returned span points into this array after the call has ended. There is no
  // null entry at the end: the span carries the length.
  static const PyMethodDef methods[] = {
      {"agent", as_cfunction(fastcall_method<kAgentSpec, agent_body>), kFast,
       "agent($self, name, instructions)\n--\n\n"},
      {"pipeline", as_cfunction(fastcall_method<kPipelineSpec, pipeline_body>), kFast,
       "pipeline($self, name)\n--\n\n"},
  };
  return methods;
}

}  // namespace qel
