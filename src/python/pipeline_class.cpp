// The Pipeline class: actors run in order on their Korvane object's
// kernel. Made only by Korvane.pipeline; its builder methods return self.
#include <algorithm>
#include <string>

#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/module_classes.h"
#include "python/run_states.h"

namespace qel {
namespace {

// Collects a pipeline definition through chained calls and then runs it. The builder bodies take
// an exclusive borrow, change the definition in place and return self; the run and repr bodies
// take a shared borrow and only read it. A run passes the definition, kernel handle, client and
// LLM configuration to run_pipeline and wraps what comes back as a PipelineResult. Argument errors
// are returned before the definition is touched, so a refused call leaves it as it was.
constexpr ArgumentSpec kAgentSpec{"Pipeline", "agent", {"name", "instructions"}, 2};
constexpr ArgumentSpec kRouteSpec{"Pipeline", "route", {"route"}, 1};
constexpr ArgumentSpec kRunSpec{"Pipeline", "run", {"input", "user"}, 2};

using Exclusive = ExclusiveSelf<PipelineState>;

// The borrow can fail, so each caller tests ok() before it reaches the state through it.
Exclusive borrow_mut(PyObject* self) {
  return borrow_exclusive<PipelineState>(self, pipeline_type());
}

Fallible<PyRef> agent_body(PyObject* self, ArgumentReader& args) {
  Exclusive me = borrow_mut(self);
  if (!me.ok()) return std::move(me).failure();
  std::string name = args.text(0);
  std::string instructions = args.text(1);
  if (!args.ok()) return args.take_failure();
  // Actors stay in call order and names are not compared: agent('x', 'a') followed by agent('x',
  // 'b') leaves two entries.
  me->pipeline.actors.push_back({std::move(name), std::move(instructions)});
  return PyRef::borrow(self);
}

Fallible<PyRef> route_body(PyObject* self, ArgumentReader& args) {
  Exclusive me = borrow_mut(self);
  if (!me.ok()) return std::move(me).failure();
  std::string route = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The last call wins: route('a') and then route('b') leaves 'b'.
  me->pipeline.route = std::move(route);
  return PyRef::borrow(self);
}

// Adds the framework once: a second call leaves the list as it is.
template <const char* Framework>
Fallible<PyRef> framework_body(PyObject* self) {
  Exclusive me = borrow_mut(self);
  if (!me.ok()) return std::move(me).failure();
  std::vector<std::string>& compliance = me->pipeline.compliance;
  // std::string compares with the framework by content, not by address. Calling hipaa(), soc2()
  // and hipaa() again leaves hipaa, soc2, in the order of first use.
  if (std::find(compliance.begin(), compliance.end(), Framework) == compliance.end())
    compliance.emplace_back(Framework);
  return PyRef::borrow(self);
}

// Named arrays, because a string literal cannot be a template argument. Each one selects its own
// instance of framework_body.
constexpr char kHipaa[] = "hipaa";
constexpr char kSoc2[] = "soc2";
constexpr char kGdpr[] = "gdpr";

Fallible<PyRef> run_body(PyObject* self, ArgumentReader& args) {
  auto me = borrow_shared<PipelineState>(self, pipeline_type());
  if (!me.ok()) return std::move(me).failure();
  std::string input = args.text(0);
  std::string user = args.text(1);
  if (!args.ok()) return args.take_failure();
  // Read through a const reference: the definition stays as built, and the same pipeline can be
  // run again.
  const PipelineState& state = *me;
  FacadeResult<PipelineResult> result =
      run_pipeline(state.kernel, state.llm_client, state.pipeline, state.runtime.llm_config(), input, user);
  // Only a failed FacadeResult becomes an exception here. A result that does come back is passed
  // on without a look at its own ok and errors, which are left to the Python caller.
  if (!result.ok()) return PyFailure::runtime_error(result.error());
  return make_pipeline_result(std::move(result).value());
}

// Pipeline(name='p', agents=[x, y], route='auto').
Fallible<PyRef> repr_body(PyObject* self) {
  auto me = borrow_shared<PipelineState>(self, pipeline_type());
  if (!me.ok()) return std::move(me).failure();
  const PipelineDefinition& p = me->pipeline;
  std::string text = "Pipeline(name='" + p.name + "', agents=[";
  // The separator goes in from the second actor on: x and y give [x, y], and no actors give [].
  for (std::size_t i = 0; i < p.actors.size(); ++i) {
    if (i > 0) text += ", ";
    text += p.actors[i].name;
  }
  // An unset route is shown as 'auto', while the stored optional stays empty.
  text += "], route='" + p.route.value_or("auto") + "')";
  return to_python(std::string_view(text));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The null entry at the end is what stops CPython's walk over the table, so new methods go above
// it.
PyMethodDef pipeline_methods[] = {
    {"agent", as_cfunction(fastcall_method<kAgentSpec, agent_body>), kFast,
     "agent($self, name, instructions)\n--\n\n"},
    {"route", as_cfunction(fastcall_method<kRouteSpec, route_body>), kFast,
     "route($self, route)\n--\n\n"},
    {"hipaa", noargs_method<framework_body<kHipaa>>, METH_NOARGS, "hipaa($self)\n--\n\n"},
    {"soc2", noargs_method<framework_body<kSoc2>>, METH_NOARGS, "soc2($self)\n--\n\n"},
    {"gdpr", noargs_method<framework_body<kGdpr>>, METH_NOARGS, "gdpr($self)\n--\n\n"},
    {"run", as_cfunction(fastcall_method<kRunSpec, run_body>), kFast,
     "run($self, input, user)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The instance size and the dealloc function must name the same state type as the borrows above,
// since all of them work on the same object memory.
LazyType pipeline{ClassSpec{"builtins.Pipeline", nullptr, sizeof(PyInstance<PipelineState>),
                            pipeline_methods, nullptr, nullptr, &unary_slot<repr_body>, nullptr,
                            &dealloc_instance<PipelineState>}};

}  // namespace

LazyType& pipeline_type() { return pipeline; }

}  // namespace qel
