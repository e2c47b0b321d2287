// The perception, logic and cognitive-cycle methods of Korvane. Perception
// writes raw input as an observation and gathers recent memories; the logic
// methods write a plan or one reasoning step, or grade reasoning, and keep
// nothing but the packets they write; the cognitive methods run and read
// the binding engine's cycles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/binding/binding_engine.h"
#include "engine/binding/judgment_profile.h"
#include "engine/binding/perception.h"
#include "engine/binding/plan.h"
#include "engine/binding/reasoning_chain.h"
#include "engine/binding/reflection_report.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/judgment_dict.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/on_kernel.h"
#include "python/korvane_methods/packet_dict.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

// The result may hold a failure instead of the state, so each body tests ok() before it goes
// through the borrow. The borrow stays in a local until the body returns, because the state is
// reached through it.
Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

constexpr uint64_t kMaxObservedEntities = 20;
// The doc text of perceive_context states this default as well, so the two have to change
// together.
constexpr uint64_t kDefaultContextLimit = 20;
constexpr std::string_view kReflectionQuery = "reflection";
// Also written out in the signature of cognitive_cycle's doc text, which must follow any change
// made here.
constexpr std::string_view kDefaultGoal = "process input";

// The bodies read their arguments by position in these lists, so a name that is moved or inserted
// shifts the indexes used below. The number after the names is how many must be given: here the
// first four, leaving session_id at 4 and extract_claims at 5 optional.
constexpr ArgumentSpec kObserveSpec{
    "Korvane",
    "perceive_observe",
    {"agent_pid", "content", "user", "pipeline", "session_id", "extract_claims"},
    4};
constexpr ArgumentSpec kContextSpec{
    "Korvane", "perceive_context", {"namespace", "session_id", "limit"}, 1};
constexpr ArgumentSpec kPlanSpec{"Korvane", "logic_plan", {"agent_pid", "goal", "steps"}, 3};
// The last three names may be left out; reason_body reads them at 3, 4 and 5 as optional values.
constexpr ArgumentSpec kReasonSpec{
    "Korvane",
    "logic_reason",
    {"agent_pid", "query", "thought", "action", "result", "evidence_cids"},
    3};
constexpr ArgumentSpec kReflectSpec{"Korvane", "logic_reflect", {"agent_pid"}, 1};
// Four are required. Of the rest, session_id may stay absent, while cycle_body replaces a missing
// goal with kDefaultGoal and missing steps with an empty list.
constexpr ArgumentSpec kCycleSpec{
    "Korvane",
    "cognitive_cycle",
    {"agent_pid", "input", "user", "pipeline", "session_id", "goal", "steps"},
    4};
constexpr ArgumentSpec kReportSpec{"Korvane", "cognitive_report", {"agent_pid", "namespace"}, 2};

// The observation is judged with the default profile; claims are never
// passed from here, so extract_claims is only handed on.
Fallible<PyRef> observe_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string content = args.text(1);
  std::string user = args.text(2);
  std::string pipeline = args.text(3);
  std::optional<std::string> session_id = args.optional_text(4);
  PerceptionSettings settings;
  settings.extract_claims = args.boolean(5, false);
  // The reads above are checked together. Nothing has touched the grounding table or the kernel
  // yet, so a bad argument leaves both as they were.
  if (!args.ok()) return args.take_failure();
  settings.judgment_profile = JudgmentProfile{};
  settings.max_entities = kMaxObservedEntities;
  settings.packet_type = PacketType::Input;
  // The candidates are read from the content under no lock, their tags
  // under the table's; the kernel is locked for the write and the judgment.
  PerceivedInput input = perceive_input(content, settings);
  // This lock is released at the end of the statement, before the kernel is locked below, so the
  // two are not held together here.
  input.tags = me->grounding_table.all_or_nothing(
      [&](const GroundingSlot& table) {
        // The slot can be empty; the observation then goes on with no tags instead of failing.
        return table ? grounding_tags(input.entities, *table) : std::vector<std::string>();
      });
  FacadeResult<PerceptionResult> observed =
      on_kernel(me, [&](Kernel& kernel) {
        // The input and the session id are moved out of the locals here, so this lambda can run
        // only once and neither may be used after it.
        return engine_observe_input(kernel, std::move(input), agent_pid, content, user, pipeline,
                                    std::move(session_id), nullptr, settings);
      });
  if (!observed.ok()) return PyFailure::runtime_error(observed.error());
  const PerceptionResult& result = observed.value();
  // The Python objects are made after on_kernel has returned, from the result it handed back. An
  // error here does not undo the observation, which is already written.
  return make_dict({
      {"cid", to_python(std::string_view(result.cid))},
      {"entities", to_python(result.entities)},
      {"quality_score", to_python(static_cast<uint64_t>(result.quality_score))},
      {"quality_grade", to_python(std::string_view(result.quality_grade))},
      {"warnings", to_python(result.warnings)},
      {"timestamp", to_python(result.timestamp)},
  });
}

Fallible<PyRef> context_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string namespace_ = args.text(0);
  std::optional<std::string> session_id = args.optional_text(1);
  // An omitted limit becomes 20; one that is given goes to the engine as read, with no upper bound
  // applied here.
  uint64_t limit = args.u64(2, kDefaultContextLimit);
  if (!args.ok()) return args.take_failure();
  // Perceiving only reads the kernel, so a failure to allocate leaves it
  // usable.
  PerceptionContext context = on_kernel(me, [&](const Kernel& kernel) {
    // Memories and judgment come from one call under one lock, so no write made through on_kernel
    // can fall between them and both describe the same kernel.
    return engine_perceive_context(kernel, namespace_, session_id, limit, JudgmentProfile{});
  });
  // The namespace and active_session entries hand back the caller's own arguments, not something
  // looked up in the kernel.
  return make_dict({
      {"memories", packets_to_list(context.memories)},
      {"total_found", to_python(context.total_found)},
      {"judgment", judgment_to_dict(context.judgment)},
      {"namespace", to_python(std::string_view(namespace_))},
      {"active_session", to_python(session_id)},
  });
}

Fallible<PyRef> plan_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string goal = args.text(1);
  std::vector<std::string> steps = args.text_list(2);
  if (!args.ok()) return args.take_failure();
  // The strings and the steps are passed without a move, so the locals still hold their text after
  // the call. A failure comes back as a value and is raised below as a RuntimeError.
  FacadeResult<Plan> plan = on_kernel(me,
      [&](Kernel& kernel) { return create_plan(kernel, agent_pid, goal, steps); });
  if (!plan.ok()) return PyFailure::runtime_error(plan.error());
  // The dict gives the number of steps in the plan, not their texts, and progress is computed from
  // the plan at this point.
  return make_dict({
      {"goal", to_python(std::string_view(plan.value().goal))},
      {"plan_cid", to_python(std::string_view(plan.value().plan_cid))},
      {"step_count", to_python(static_cast<uint64_t>(plan.value().steps.size()))},
      {"progress", to_python(plan.value().progress())},
  });
}

// Every call reasons on a chain of its own, so its step is always the first.
Fallible<PyRef> reason_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string query = args.text(1);
  std::string thought = args.text(2);
  std::optional<std::string> action = args.optional_text(3);
  std::optional<std::string> result = args.optional_text(4);
  // An omitted list and an empty one become the same thing here: a step with no evidence.
  std::vector<std::string> evidence =
      args.optional_text_list(5).value_or(std::vector<std::string>{});
  if (!args.ok()) return args.take_failure();
  // The chain is a local that takes over the query's text. The lambda below holds it by reference,
  // and the recorded step is read back from it once the lock is released.
  ReasoningChain chain(std::move(query));
  FacadeResult<std::string> written =
      on_kernel(me, [&](Kernel& kernel) {
        return record_reasoning_step(kernel, agent_pid, chain, std::move(thought),
                                     std::move(action), std::move(result), std::move(evidence));
      });
  // This test has to stay ahead of steps.back(), which is undefined on an empty chain: a failed
  // write gives no promise that a step was added.
  if (!written.ok()) return PyFailure::runtime_error(written.error());
  const std::optional<std::string>& cid = chain.steps.back().cid;
  // A step without a CID gives an empty str, not None. The conditional makes a temporary string
  // that lives until the end of this statement, long enough for the view into it.
  return to_python(std::string_view(cid ? *cid : std::string()));
}

// Grades a chain of its own with no steps: the steps recorded by
// logic_reason are not kept, so there is nothing else to grade.
Fallible<PyRef> reflect_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The chain's query is the fixed text "reflection", since the caller passes none.
  const ReasoningChain chain{std::string(kReflectionQuery)};
  // The kernel is taken as const: grading reads it under the lock and writes no packet, unlike
  // logic_plan and logic_reason.
  const ReflectionReport report = on_kernel(me,
      [&](const Kernel& kernel) { return grade_reasoning(kernel, chain, JudgmentProfile{}); });
  return make_dict({
      {"quality_score", to_python(static_cast<uint64_t>(report.quality_score))},
      {"grade", to_python(std::string_view(report.grade))},
      {"evidence_coverage", to_python(report.evidence_coverage)},
      {"coherence", to_python(report.coherence)},
      {"completeness", to_python(report.completeness)},
      {"weaknesses", to_python(report.weaknesses)},
      {"suggestions", to_python(report.suggestions)},
      {"should_reconsider", to_python(report.should_reconsider)},
  });
}

// A failed cycle keeps the count and the phase it reached.
Fallible<PyRef> cycle_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string input = args.text(1);
  std::string user = args.text(2);
  std::string pipeline = args.text(3);
  std::optional<std::string> session_id = args.optional_text(4);
  // The default applies only when goal is left out, and it is copied into a string because the
  // constant is a view.
  std::string goal = args.text(5, std::string(kDefaultGoal));
  std::vector<std::string> steps =
      args.optional_text_list(6).value_or(std::vector<std::string>{});
  if (!args.ok()) return args.take_failure();
  // A cycle that runs out of memory keeps the steps it completed.
  FacadeResult<CycleResult> cycle = all_or_nothing(
      [&](Kernel& held, BindingEngine& held_engine) {
        // The kernel and the binding engine both stay locked for the whole cycle. cognitive_phase
        // and cognitive_cycle_count take the engine's lock too, so they wait for a running cycle
        // and cannot see it half done.
        return held_engine.cognitive_cycle(held, agent_pid, input, user, pipeline,
                                           std::move(session_id), nullptr, goal, steps);
      },
      me->kernel, me->binding_engine);
  // Only the error text reaches Python. The caller gets no partial dict, even when some steps of
  // the cycle were completed.
  if (!cycle.ok()) return PyFailure::runtime_error(cycle.error());
  const CycleResult& result = cycle.value();
  return make_dict({
      {"cycle_number", to_python(static_cast<uint64_t>(result.cycle_number))},
      {"observation_cid", to_python(std::string_view(result.observation_cid))},
      {"facts_retrieved", to_python(result.facts_retrieved)},
      {"reasoning_steps", to_python(result.reasoning_steps)},
      {"quality_score", to_python(static_cast<uint64_t>(result.quality_score))},
      {"contradiction_detected", to_python(result.contradiction_detected)},
      {"decision_cid", to_python(std::string_view(result.decision_cid))},
      {"warnings", to_python(result.warnings)},
  });
}

Fallible<PyRef> report_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string agent_pid = args.text(0);
  std::string namespace_ = args.text(1);
  if (!args.ok()) return args.take_failure();
  const CognitiveReport report =
      me->binding_engine.all_or_nothing([&](const BindingEngine& engine) {
        // Both strings are given up to the engine here, which is why the dict below takes the pid
        // and the namespace from the report and not from the locals.
        return engine.cognitive_report(std::move(agent_pid), std::move(namespace_));
      });
  // Widens the seven 32-bit numbers to the unsigned type to_python is called with elsewhere in
  // these methods. A report field made wider than 32 bits would be cut silently at this parameter,
  // so the lambda must change with it.
  const auto count = [](uint32_t n) { return to_python(static_cast<uint64_t>(n)); };
  return make_dict({
      {"agent_pid", to_python(std::string_view(report.agent_pid))},
      {"namespace", to_python(std::string_view(report.namespace_))},
      {"total_cycles", count(report.total_cycles)},
      {"total_observations", count(report.total_observations)},
      {"total_reasoning_steps", count(report.total_reasoning_steps)},
      {"total_decisions", count(report.total_decisions)},
      {"contradictions_detected", count(report.contradictions_detected)},
      {"compilations", count(report.compilations)},
      {"final_quality_score", count(report.final_quality_score)},
  });
}

Fallible<PyRef> phase_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The phase is copied out under the lock and its name is looked up afterwards. It may already be
  // out of date when Python sees it, if another thread starts a cycle in between.
  const CognitivePhase phase = me->binding_engine.all_or_nothing(
      [](const BindingEngine& engine) { return engine.phase(); });
  return to_python(cognitive_phase_name(phase));
}

Fallible<PyRef> cycle_count_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The count is widened inside the lambda, so what leaves the lock is a plain number and not a
  // reference into the engine.
  const uint64_t count = me->binding_engine.all_or_nothing(
      [](const BindingEngine& engine) { return static_cast<uint64_t>(engine.cycle_count()); });
  return to_python(count);
}

// There is no METH_STATIC here, so the interpreter passes the instance that each body borrows.
// METH_KEYWORDS lets callers name their arguments, which makes the names in the specs part of the
// Python interface.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

std::span<const PyMethodDef> korvane_cognition_methods() {
  // Built on first use, as the other method groups are.
  static const PyMethodDef methods[] = {
      {"perceive_observe", as_cfunction(fastcall_method<kObserveSpec, observe_body>), kFast,
       "perceive_observe($self, agent_pid, content, user, pipeline, session_id=None, "
       "extract_claims=False)\n--\n\n"
       "Observe raw input: write to kernel, extract entities, verify claims, score quality.\n"
       "Returns dict with: cid, entities, quality_score, quality_grade, warnings, timestamp."},
      {"perceive_context", as_cfunction(fastcall_method<kContextSpec, context_body>), kFast,
       "perceive_context($self, namespace, session_id=None, limit=20)\n--\n\n"
       "Perceive current context: retrieve relevant memories + judge kernel state.\n"
       "Returns dict with: memories (list), total_found, judgment (dict), namespace."},
      {"logic_plan", as_cfunction(fastcall_method<kPlanSpec, plan_body>), kFast,
       "logic_plan($self, agent_pid, goal, steps)\n--\n\n"
       "Create a plan with steps. Returns dict with: goal, plan_cid, steps (count), progress."},
      {"logic_reason", as_cfunction(fastcall_method<kReasonSpec, reason_body>), kFast,
       "logic_reason($self, agent_pid, query, thought, action=None, result=None, "
       "evidence_cids=None)\n--\n\n"
       "Record a reasoning step. Returns the CID of the step."},
      {"logic_reflect", as_cfunction(fastcall_method<kReflectSpec, reflect_body>), kFast,
       "logic_reflect($self, agent_pid)\n--\n\n"
       "Reflect on reasoning quality. Returns dict with: quality_score, grade, weaknesses, "
       "suggestions."},
      {"cognitive_cycle", as_cfunction(fastcall_method<kCycleSpec, cycle_body>), kFast,
       "cognitive_cycle($self, agent_pid, input, user, pipeline, session_id=None, "
       "goal=\"process input\", steps=None)\n--\n\n"
       "Run one full cognitive cycle: perceive \u2192 retrieve \u2192 reason \u2192 reflect "
       "\u2192 act.\n"
       "Returns dict with: cycle_number, observation_cid, facts_retrieved, reasoning_steps,\n"
       "quality_score, contradiction_detected, decision_cid, warnings."},
      {"cognitive_report", as_cfunction(fastcall_method<kReportSpec, report_body>), kFast,
       "cognitive_report($self, agent_pid, namespace)\n--\n\n"
       "Get cognitive report for the binding engine."},
      {"cognitive_phase", noargs_method<phase_body>, METH_NOARGS,
       "cognitive_phase($self)\n--\n\nGet the binding engine's cognitive phase."},
      {"cognitive_cycle_count", noargs_method<cycle_count_body>, METH_NOARGS,
       "cognitive_cycle_count($self)\n--\n\nGet the binding engine's cycle count."},
  };
  // The span covers the whole static array, so it stays valid after the return. The array has no
  // null entry at its end: korvane_method_table joins the groups and adds the only terminator, and
  // one placed here would hide whatever is appended after it.
  return methods;
}

}  // namespace qel
