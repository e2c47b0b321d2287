// The kernel administration methods of Korvane: statistics, listings,
// audit views, health, export and agent control. Each hands the kernel
// handle to one kernel-facade function, which locks the kernel itself.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/facade/agent_control.h"
#include "engine/facade/health_report.h"
#include "engine/facade/kernel_export.h"
#include "engine/facade/kernel_views.h"
#include "python/binding/method_glue.h"
#include "python/binding/to_python.h"
#include "python/korvane_methods/korvane_method_groups.h"
#include "python/korvane_methods/py_values.h"
#include "python/korvane_state.h"
#include "python/module_classes.h"

namespace qel {
namespace {

using Self = SharedSelf<KorvaneState>;

// The returned handle has to stay in scope for as long as me->kernel is in use, which is why the
// bodies keep it in a local until they return. A failed borrow is passed on before any argument is
// read.
Self borrow(PyObject* self) { return borrow_shared<KorvaneState>(self, korvane_type()); }

// Fixes the conversion to the string_view overload. A std::string field converts to the parameter
// by itself, so the dict builders below need no explicit string_view around each field.
Fallible<PyRef> text(std::string_view value) { return to_python(value); }

// Serves both list_namespaces, as the element converter, and namespace_info, so a key added here
// shows up in both.
Fallible<PyRef> namespace_to_dict(const NamespaceInfo& n) {
  return make_dict({
      {"name", text(n.name)},
      {"packet_count", to_python(n.packet_count)},
      {"agents", to_python(n.agents)},
  });
}

// The field is called namespace_ because namespace is a reserved word in C++; the Python key has
// no underscore. The same goes for agents further down.
Fallible<PyRef> session_to_dict(const SessionInfo& s) {
  return make_dict({
      {"session_id", text(s.session_id)},
      {"agent_id", text(s.agent_id)},
      {"namespace", text(s.namespace_)},
      {"label", to_python(s.label)},
      {"packet_count", to_python(s.packet_count)},
      {"total_tokens", to_python(s.total_tokens)},
      {"started_at", to_python(s.started_at)},
      {"ended_at", to_python(s.ended_at)},
      {"is_active", to_python(s.is_active)},
      {"tier", text(s.tier)},
  });
}

// Holds the keys that the listing and the detail view share, in one place so that the two cannot
// drift apart. It returns the unfinished item list, not a dict, because agent_detail_to_dict still
// has to append to it.
std::vector<DictItem> agent_items(const AgentDetail& a) {
  std::vector<DictItem> items;
  // Room for the thirteen items added here plus the two times that agent_detail_to_dict appends,
  // 13 + 2 = 15, so neither path reallocates. A wrong figure would cost only speed, not
  // correctness.
  items.reserve(15);
  items.push_back({"pid", text(a.pid)});
  items.push_back({"name", text(a.name)});
  items.push_back({"status", text(a.status)});
  items.push_back({"namespace", text(a.namespace_)});
  items.push_back({"total_packets", to_python(a.total_packets)});
  items.push_back({"total_tokens", to_python(a.total_tokens)});
  items.push_back({"total_cost_usd", to_python(a.total_cost_usd)});
  items.push_back({"memory_used_packets", to_python(a.memory_used_packets)});
  items.push_back({"memory_quota_packets", to_python(a.memory_quota_packets)});
  items.push_back({"active_sessions", to_python(a.active_sessions)});
  items.push_back({"model", to_python(a.model)});
  items.push_back({"role", to_python(a.role)});
  items.push_back({"phase", text(a.phase)});
  return items;
}

// The thirteen keys of a listing.
Fallible<PyRef> agent_to_dict(const AgentDetail& a) { return make_dict(agent_items(a)); }

// The listing's keys and the two times.
Fallible<PyRef> agent_detail_to_dict(const AgentDetail& a) {
  // The shared items come first and the times after them, and as Python dicts keep insertion
  // order, the detail dict begins with the same keys in the same order as a listing entry.
  std::vector<DictItem> items = agent_items(a);
  items.push_back({"registered_at", to_python(a.registered_at)});
  items.push_back({"last_active_at", to_python(a.last_active_at)});
  return make_dict(std::move(items));
}

// The part of an audit entry common to audit_tail and audit_by_agent. A key added here appears in
// both results; one meant for the full view alone belongs in audit_to_dict.
std::vector<DictItem> audit_items(const AuditEntryView& e) {
  std::vector<DictItem> items;
  // Six items are added here and audit_to_dict adds three more, 6 + 3 = 9.
  items.reserve(9);
  items.push_back({"audit_id", text(e.audit_id)});
  items.push_back({"timestamp", to_python(e.timestamp)});
  items.push_back({"operation", text(e.operation)});
  items.push_back({"agent_pid", text(e.agent_pid)});
  items.push_back({"target", to_python(e.target)});
  items.push_back({"outcome", text(e.outcome)});
  return items;
}

// All nine fields.
Fallible<PyRef> audit_to_dict(const AuditEntryView& e) {
  std::vector<DictItem> items = audit_items(e);
  items.push_back({"reason", to_python(e.reason)});
  items.push_back({"error", to_python(e.error)});
  items.push_back({"duration_us", to_python(e.duration_us)});
  return make_dict(std::move(items));
}

// The six keys of an agent's audit listing.
Fallible<PyRef> audit_summary_to_dict(const AuditEntryView& e) {
  return make_dict(audit_items(e));
}

// Turns the facade's convention into Python's: no value means success and gives None, a value is
// the error message and raises RuntimeError. The test is for presence, so even an empty message
// counts as an error.
Fallible<PyRef> none_or_raise(const std::optional<std::string>& error) {
  if (error) return PyFailure::runtime_error(*error);
  return none_to_python();
}

// These two limits are repeated as limit=50 and audit_tail_limit=100 in the signature texts of the
// method table. Python's help shows those texts, while the bodies use these constants, so both
// have to change together.
constexpr uint64_t kDefaultAuditLimit = 50;
constexpr uint64_t kDefaultExportAuditLimit = 100;

// The final number counts the required arguments. Names after that count are optional and need a
// default where the body reads them: terminate_agent has two names and the number 1, and its body
// supplies the text for "reason".
constexpr ArgumentSpec kNamespaceInfoSpec{"Korvane", "namespace_info", {"namespace"}, 1};
constexpr ArgumentSpec kAgentDetailSpec{"Korvane", "agent_detail", {"pid"}, 1};
constexpr ArgumentSpec kSuspendSpec{"Korvane", "suspend_agent", {"agent_pid"}, 1};
constexpr ArgumentSpec kResumeSpec{"Korvane", "resume_agent", {"agent_pid"}, 1};
constexpr ArgumentSpec kTerminateSpec{"Korvane", "terminate_agent", {"agent_pid", "reason"}, 1};
constexpr ArgumentSpec kAuditTailSpec{"Korvane", "audit_tail", {"limit"}, 0};
constexpr ArgumentSpec kAuditByAgentSpec{"Korvane", "audit_by_agent", {"agent_pid", "limit"}, 1};
constexpr ArgumentSpec kExportSpec{"Korvane", "kernel_export", {"audit_tail_limit"}, 0};

Fallible<PyRef> kernel_stats_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The facade returns a finished value, so the dict is built from a local copy and all seven
  // numbers stem from one call. Asking the kernel again for single figures could mix two different
  // states.
  const KernelStats s = engine_kernel_stats(me->kernel);
  return make_dict({
      {"total_packets", to_python(s.total_packets)},
      {"total_agents", to_python(s.total_agents)},
      {"total_sessions", to_python(s.total_sessions)},
      {"total_audit_entries", to_python(s.total_audit_entries)},
      {"active_agents", to_python(s.active_agents)},
      {"active_sessions", to_python(s.active_sessions)},
      {"namespaces", to_python(s.namespaces)},
  });
}

Fallible<PyRef> list_namespaces_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // The facade's vector is a temporary that lives until the end of this full expression, so it
  // outlasts the conversion of its elements. An empty kernel listing gives an empty list, not
  // None.
  return make_list(engine_list_namespaces(me->kernel), namespace_to_dict);
}

Fallible<PyRef> namespace_info_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // Reading does not stop the body by itself: a missing or wrongly typed argument is noted in the
  // reader, and the text is not to be used until args.ok() has been tested.
  std::string namespace_ = args.text(0);
  if (!args.ok()) return args.take_failure();
  const std::optional<NamespaceInfo> info = engine_namespace_info(me->kernel, namespace_);
  // An unknown namespace is an ordinary answer and gives None; it does not raise. A Python caller
  // therefore has to test the result before indexing it.
  if (!info) return none_to_python();
  return namespace_to_dict(*info);
}

Fallible<PyRef> list_sessions_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  return make_list(engine_list_sessions(me->kernel), session_to_dict);
}

Fallible<PyRef> list_agents_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // Uses the thirteen-key form. The registration and last-active times are given by agent_detail
  // alone, so a caller who needs them has to ask for one agent at a time.
  return make_list(engine_list_agents(me->kernel), agent_to_dict);
}

Fallible<PyRef> agent_detail_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string pid = args.text(0);
  if (!args.ok()) return args.take_failure();
  const std::optional<AgentDetail> detail = engine_agent_detail(me->kernel, pid);
  // As with namespace_info, a pid without an agent gives None. The control methods below differ:
  // they report a failure as a raised RuntimeError.
  if (!detail) return none_to_python();
  return agent_detail_to_dict(*detail);
}

Fallible<PyRef> suspend_agent_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string pid = args.text(0);
  if (!args.ok()) return args.take_failure();
  // The control methods return nothing useful on success, so the facade's optional error text is
  // all there is to pass on. Dropping none_or_raise here would hide a refused request from the
  // Python caller.
  return none_or_raise(engine_suspend_agent(me->kernel, pid, pid));
}

Fallible<PyRef> resume_agent_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string pid = args.text(0);
  if (!args.ok()) return args.take_failure();
  return none_or_raise(engine_resume_agent(me->kernel, pid));
}

Fallible<PyRef> terminate_agent_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string pid = args.text(0);
  // The fallback text applies when no reason is given, and it is repeated in the method's
  // signature text below. An empty reason passed by the caller is a given value and is handed on
  // as it is.
  std::string reason = args.text(1, "terminated by user");
  if (!args.ok()) return args.take_failure();
  return none_or_raise(engine_terminate_agent(me->kernel, pid, pid, reason));
}

Fallible<PyRef> audit_tail_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // With no argument the limit is 50. The value goes to the facade unchanged, so no upper bound is
  // set at this level.
  const uint64_t limit = args.u64(0, kDefaultAuditLimit);
  if (!args.ok()) return args.take_failure();
  return make_list(engine_audit_tail(me->kernel, limit), audit_to_dict);
}

Fallible<PyRef> audit_by_agent_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  std::string pid = args.text(0);
  const uint64_t limit = args.u64(1, kDefaultAuditLimit);
  if (!args.ok()) return args.take_failure();
  // Takes the same default limit as audit_tail but the six-key form, so reason, error and duration
  // are absent from these entries. A caller who needs them has to use audit_tail.
  return make_list(engine_audit_by_agent(me->kernel, pid, limit),
                   audit_summary_to_dict);
}

Fallible<PyRef> kernel_health_body(PyObject* self) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  // One call gives the whole report, and the dict is built from that local copy. The warnings are
  // passed on as they were reported; nothing is judged or filtered here.
  const KernelHealth h = engine_kernel_health(me->kernel);
  return make_dict({
      {"healthy", to_python(h.healthy)},
      {"total_packets", to_python(h.total_packets)},
      {"total_agents", to_python(h.total_agents)},
      {"total_audit_entries", to_python(h.total_audit_entries)},
      {"memory_pressure", to_python(h.memory_pressure)},
      {"warnings", to_python(h.warnings)},
  });
}

Fallible<PyRef> kernel_export_body(PyObject* self, ArgumentReader& args) {
  Self me = borrow(self);
  if (!me.ok()) return std::move(me).failure();
  const uint64_t limit = args.u64(0, kDefaultExportAuditLimit);
  if (!args.ok()) return args.take_failure();
  // The method returns a Python str holding JSON, not a dict, so a caller has to parse it. The
  // exported string is a temporary; it lives until the end of the full expression, and thus while
  // to_python reads the view of it.
  return to_python(std::string_view(engine_kernel_export(me->kernel, limit)));
}

// Goes with the entries made by fastcall_method. Those made by noargs_method carry METH_NOARGS in
// the table below, and the flag and the wrapper of an entry must be changed together, since Python
// picks the calling convention from the flag.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;


}  // namespace

std::span<const PyMethodDef> korvane_kernel_methods() {
  // Built on first use: the entries of the fast-call methods are not
  // constants, so a namespace-scope table could be read before it is filled.
  static const PyMethodDef methods[] = {
      {"kernel_stats", noargs_method<kernel_stats_body>, METH_NOARGS,
       "kernel_stats($self)\n--\n\n"
       "Kernel statistics: packets, agents, sessions, audit entries, namespaces."},
      {"list_namespaces", noargs_method<list_namespaces_body>, METH_NOARGS,
       "list_namespaces($self)\n--\n\nList all namespaces with packet counts and owning agents."},
      {"namespace_info", as_cfunction(fastcall_method<kNamespaceInfoSpec, namespace_info_body>),
       kFast, "namespace_info($self, namespace)\n--\n\nGet info about a specific namespace."},
      {"list_sessions", noargs_method<list_sessions_body>, METH_NOARGS,
       "list_sessions($self)\n--\n\nList all sessions with metadata."},
      {"list_agents", noargs_method<list_agents_body>, METH_NOARGS,
       "list_agents($self)\n--\n\nList all registered agents with full metadata."},
      {"agent_detail", as_cfunction(fastcall_method<kAgentDetailSpec, agent_detail_body>), kFast,
       "agent_detail($self, pid)\n--\n\nGet detailed info about a specific agent."},
      {"suspend_agent", as_cfunction(fastcall_method<kSuspendSpec, suspend_agent_body>), kFast,
       "suspend_agent($self, agent_pid)\n--\n\nSuspend an agent by PID."},
      {"resume_agent", as_cfunction(fastcall_method<kResumeSpec, resume_agent_body>), kFast,
       "resume_agent($self, agent_pid)\n--\n\nResume a suspended agent."},
      {"terminate_agent", as_cfunction(fastcall_method<kTerminateSpec, terminate_agent_body>),
       kFast,
       "terminate_agent($self, agent_pid, reason=\"terminated by user\")\n--\n\n"
       "Terminate an agent."},
      {"audit_tail", as_cfunction(fastcall_method<kAuditTailSpec, audit_tail_body>), kFast,
       "audit_tail($self, limit=50)\n--\n\nGet the last N audit log entries."},
      {"audit_by_agent", as_cfunction(fastcall_method<kAuditByAgentSpec, audit_by_agent_body>),
       kFast,
       "audit_by_agent($self, agent_pid, limit=50)\n--\n\nGet audit entries for a specific agent."},
      {"kernel_health", noargs_method<kernel_health_body>, METH_NOARGS,
       "kernel_health($self)\n--\n\n"
       "Kernel health report: memory pressure, warnings, diagnostics."},
      {"kernel_export", as_cfunction(fastcall_method<kExportSpec, kernel_export_body>), kFast,
       "kernel_export($self, audit_tail_limit=100)\n--\n\n"
     "Export full kernel state as JSON string."},
  };
  // The span points at the static array, so it stays valid for the life of the process. In each
  // entry the text before the "--" line follows Python's format for a signature and is shown as
  // such by inspect and help; a slip in that format turns it into plain documentation.
  return methods;
}

}  // namespace qel
