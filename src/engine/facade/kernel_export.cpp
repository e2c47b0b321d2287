/*
 * Turns the kernel's state into one JSON text in two stages. engine_kernel_export first gathers a
 * KernelExport through the engine_* reads, then kernel_export_json walks that record with a single
 * PrettyJsonWriter building one string. Each record type has a small function that emits it as a
 * complete object, and write_list strings such objects into an array. The order of the key calls
 * is the order of keys in the output, and a key must be followed at once by exactly one value,
 * which may be a whole object or array.
 */
#include "engine/facade/kernel_export.h"

#include "core/kernel/kernel_clock.h"
#include "engine/facade/pretty_json_writer.h"

namespace qel {
namespace {

void write_stats(PrettyJsonWriter& w, const KernelStats& s) {
  w.begin_object();
  w.key("total_packets"); w.u64(s.total_packets);
  w.key("total_agents"); w.u64(s.total_agents);
  w.key("total_sessions"); w.u64(s.total_sessions);
  w.key("total_audit_entries"); w.u64(s.total_audit_entries);
  w.key("active_agents"); w.u64(s.active_agents);
  w.key("active_sessions"); w.u64(s.active_sessions);
  w.key("namespaces"); w.u64(s.namespaces);
  w.key("sealed_packets"); w.u64(s.sealed_packets);
  w.end_object();
}

void write_agent(PrettyJsonWriter& w, const AgentDetail& a) {
  w.begin_object();
  w.key("pid"); w.string(a.pid);
  w.key("name"); w.string(a.name);
  w.key("status"); w.string(a.status);
  w.key("namespace"); w.string(a.namespace_);
  w.key("total_packets"); w.u64(a.total_packets);
  w.key("total_tokens"); w.u64(a.total_tokens);
  w.key("total_cost_usd"); w.f64(a.total_cost_usd);
  w.key("memory_used_packets"); w.u64(a.memory_used_packets);
  w.key("memory_quota_packets"); w.u64(a.memory_quota_packets);
  w.key("active_sessions"); w.u64(a.active_sessions);
  w.key("registered_at"); w.i64(a.registered_at);
  w.key("last_active_at"); w.i64(a.last_active_at);
  // The key is written even when the value is absent, so agent objects all carry the same set of
  // keys and a reader sees null instead of a missing field.
  w.key("model"); w.optional_string(a.model);
  w.key("role"); w.optional_string(a.role);
  w.key("phase"); w.string(a.phase);
  w.end_object();
}

void write_session(PrettyJsonWriter& w, const SessionInfo& s) {
  w.begin_object();
  w.key("session_id"); w.string(s.session_id);
  w.key("agent_id"); w.string(s.agent_id);
  w.key("namespace"); w.string(s.namespace_);
  w.key("label"); w.optional_string(s.label);
  w.key("packet_count"); w.u64(s.packet_count);
  w.key("total_tokens"); w.u64(s.total_tokens);
  w.key("started_at"); w.i64(s.started_at);
  // For an open session this is null and "is_active" is true; session_info_of derives both from
  // the same end time.
  w.key("ended_at"); w.optional_i64(s.ended_at);
  w.key("is_active"); w.boolean(s.is_active);
  w.key("tier"); w.string(s.tier);
  w.end_object();
}

void write_namespace(PrettyJsonWriter& w, const NamespaceInfo& n) {
  w.begin_object();
  w.key("name"); w.string(n.name);
  w.key("packet_count"); w.u64(n.packet_count);
  // The key takes the whole array as its value, so a namespace without agents still shows an empty
  // array here.
  w.key("agents");
  w.begin_array();
  for (const std::string& pid : n.agents) w.string(pid);
  w.end_array();
  w.end_object();
}

void write_audit_entry(PrettyJsonWriter& w, const AuditEntryView& e) {
  w.begin_object();
  w.key("audit_id"); w.string(e.audit_id);
  w.key("timestamp"); w.i64(e.timestamp);
  w.key("operation"); w.string(e.operation);
  w.key("agent_pid"); w.string(e.agent_pid);
  w.key("target"); w.optional_string(e.target);
  w.key("outcome"); w.string(e.outcome);
  w.key("reason"); w.optional_string(e.reason);
  w.key("error"); w.optional_string(e.error);
  w.key("duration_us"); w.optional_u64(e.duration_us);
  w.end_object();
}

// T is deduced from both the vector and the writer function, so pairing a list with the writer of
// another record type does not compile. An empty vector still writes an empty array.
template <class T>
void write_list(PrettyJsonWriter& w, const std::vector<T>& items,
                void (*write_item)(PrettyJsonWriter&, const T&)) {
  w.begin_array();
  for (const T& item : items) write_item(w, item);
  w.end_array();
}

}  // namespace

std::string kernel_export_json(const KernelExport& document) {
  std::string out;
  PrettyJsonWriter w(out);
  w.begin_object();
  w.key("version"); w.u64(document.version);
  w.key("exported_at"); w.i64(document.exported_at);
  w.key("stats"); write_stats(w, document.stats);
  w.key("agents"); write_list(w, document.agents, write_agent);
  w.key("sessions"); write_list(w, document.sessions, write_session);
  w.key("namespaces"); write_list(w, document.namespaces, write_namespace);
  w.key("audit_tail"); write_list(w, document.audit_tail, write_audit_entry);
  w.end_object();
  return out;
}

std::string engine_kernel_export(const KernelHandle& kernel, uint64_t audit_limit) {
  // The version is not set here and keeps its default of 1 from the struct.
  KernelExport document;
  // The time is taken before the first read, so the lists can include changes made slightly later.
  // The reads do not form one snapshot either: if an agent is registered between the next two
  // lines, "total_agents" may say 3 while "agents" holds 4.
  document.exported_at = now_millis();
  document.stats = engine_kernel_stats(kernel);
  document.agents = engine_list_agents(kernel);
  document.sessions = engine_list_sessions(kernel);
  document.namespaces = engine_list_namespaces(kernel);
  document.audit_tail = engine_audit_tail(kernel, audit_limit);
  // The formatting works on the gathered copies alone, so it needs no access to the kernel.
  return kernel_export_json(document);
}

}  // namespace qel
