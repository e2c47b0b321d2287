// The Agent class: one named LLM agent sharing its Korvane object's kernel.
// Made only by Korvane.agent.
#include <string>

#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/module_classes.h"
#include "python/run_states.h"

namespace qel {
namespace {

constexpr ArgumentSpec kComplySpec{"Agent", "comply", {"frameworks"}, 1};
// The order of the names fixes the indexes that run_body reads: 0 is input, 1 is user.
constexpr ArgumentSpec kRunSpec{"Agent", "run", {"input", "user"}, 2};

std::optional<std::string> settings_model(const KorvaneRuntime& runtime) {
  if (!runtime.llm) return std::nullopt;
  return runtime.llm->model;
}

Fallible<PyRef> comply_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_exclusive<AgentState>(self, agent_type());
  if (!me.ok()) return std::move(me).failure();
  std::vector<std::string> frameworks = args.text_list(0);
  // A failed read hands back a fallback list, so this check must come before the assignment or a
  // bad argument would overwrite the agent's compliance.
  if (!args.ok()) return args.take_failure();
  me->agent.compliance = std::move(frameworks);
  // Returns the same Agent, so calls can be chained.
  return PyRef::borrow(self);
}

Fallible<PyRef> pid_body(PyObject* self) {
  auto me = borrow_exclusive<AgentState>(self, agent_type());
  if (!me.ok()) return std::move(me).failure();
  AgentState& state = *me;
  // The model is nullopt when the runtime has no llm settings.
  FacadeResult<std::string> pid =
      agent_pid_or_register(state.kernel, state.agent, settings_model(state.runtime));
  if (!pid.ok()) return PyFailure::runtime_error(pid.error());
  return to_python(std::string_view(pid.value()));
}

Fallible<PyRef> run_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_exclusive<AgentState>(self, agent_type());
  if (!me.ok()) return std::move(me).failure();
  std::string input = args.text(0);
  std::string user = args.text(1);
  // One check covers both reads: after a first failure the reader converts nothing more, so when
  // both arguments are bad the error names input.
  if (!args.ok()) return args.take_failure();
  AgentState& state = *me;
  // The exclusive borrow in `me` lasts until this function returns, and so spans the whole
  // pipeline run.
  FacadeResult<PipelineResult> result =
      run_agent(state.kernel, state.llm_client, state.agent, state.runtime.llm_config(), input, user);
  if (!result.ok()) return PyFailure::runtime_error(result.error());
  return make_pipeline_result(std::move(result).value());
}

// Agent(name='a', pid=None) or Agent(name='a', pid=Some("pid:000001")).
Fallible<PyRef> repr_body(PyObject* self) {
  auto me = borrow_shared<AgentState>(self, agent_type());
  if (!me.ok()) return std::move(me).failure();
  const AgentDefinition& agent = me->agent;
  // An agent without a pid shows None; repr does not register one, so printing an agent leaves the
  // kernel alone.
  const std::string pid = agent.pid ? "Some(\"" + *agent.pid + "\")" : "None";
  return to_python(std::string_view("Agent(name='" + agent.name + "', pid=" + pid + ")"));
}

// With these flags CPython passes one array, positional values first and keyword values after
// them, plus a tuple of keyword names. Entries using the flags must wrap a function of that
// signature.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// CPython takes the text before "--" as the signature and the rest as the docstring. The null
// entry ends the table.
PyMethodDef agent_methods[] = {
    {"comply", as_cfunction(fastcall_method<kComplySpec, comply_body>), kFast,
     "comply($self, frameworks)\n--\n\n"},
    {"pid", noargs_method<pid_body>, METH_NOARGS,
     "pid($self)\n--\n\nGet or register this agent's PID in the shared kernel."},
    {"run", as_cfunction(fastcall_method<kRunSpec, run_body>), kFast,
     "run($self, input, user)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The instance size and the deallocator must name the same state type that the bodies above
// borrow.
LazyType agent{ClassSpec{"builtins.Agent", nullptr, sizeof(PyInstance<AgentState>), agent_methods,
                         nullptr, nullptr, &unary_slot<repr_body>, nullptr,
                         &dealloc_instance<AgentState>}};

}  // namespace

// The bodies above reach the type through this function, since `agent` is defined after them.
LazyType& agent_type() { return agent; }

}  // namespace qel
