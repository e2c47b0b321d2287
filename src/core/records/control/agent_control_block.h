/*
 * Holds one agent's state as a plain value and describes that value field by field for the record
 * schema. A block starts from member initializers, and create() fills in identity, namespace and
 * times on top of them. The schema then pairs each member with a text name, so code that works on
 * records can walk the fields without knowing the struct. Member list and schema list are kept by
 * hand, so a new member needs an entry in both.
 */
#pragma once
// The kernel's record of one registered agent.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/agent_role_codec.h"
#include "core/records/control/agent_signal.h"
#include "core/records/control/memory_region.h"
#include "core/records/control/namespace_mount.h"
#include "core/records/control/signal_handler.h"
#include "core/records/control/text_list.h"
#include "core/records/control/token_budget.h"
#include "core/records/control/tool_binding.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct AgentControlBlock {
  std::string agent_pid;
  std::string agent_name;
  std::optional<std::string> agent_role;  // free-text label, not `role`
  AgentStatus status = AgentStatus::Registered;
  uint8_t priority = 128;  // plain number, not `agent_priority`
  // The underscore is there because `namespace` is a C++ keyword; the schema names the field
  // "namespace". create() gives memory_region the same text, but nothing here keeps the two equal
  // afterwards.
  std::string namespace_;
  MemoryRegion memory_region;
  TextList active_sessions;
  uint64_t total_packets = 0;
  uint64_t total_tokens_consumed = 0;
  double total_cost_usd = 0.0;
  std::vector<std::string> capabilities;
  TextList readable_namespaces;
  TextList writable_namespaces;
  std::vector<std::string> allowed_tools;
  std::optional<std::string> model;
  std::optional<std::string> framework;
  std::optional<std::string> parent_pid;
  std::vector<std::string> child_pids;
  int64_t registered_at = 0;   // ms since the epoch
  int64_t last_active_at = 0;  // ms since the epoch
  std::optional<int64_t> terminated_at;
  std::optional<std::string> termination_reason;
  // Stored apart from `status`: both start as Registered, and setting one leaves the other
  // unchanged.
  AgentPhase phase = AgentPhase::Registered;
  AgentRole role = AgentRole::Writer;
  std::vector<NamespaceMount> namespace_mounts;
  std::vector<ToolBinding> tool_bindings;
  std::vector<SignalHandler> signal_handlers;
  std::vector<AgentSignal> pending_signals;
  AgentPriority agent_priority = AgentPriority::Normal;
  std::optional<TokenBudget> token_budget;

  // A freshly registered agent: status and phase Registered, role Writer,
  // priority 128, an unlimited region over `namespace_name` with full access
  // except share and approval, and `now` as both registration and last
  // activity time.
  static AgentControlBlock create(std::string agent_pid, std::string agent_name,
                                  std::string namespace_name, int64_t now);

  // Compares every member, so two blocks differing only in last_active_at are unequal, and a NaN
  // total_cost_usd makes a block unequal even to itself. Each member type must itself be
  // comparable.
  bool operator==(const AgentControlBlock&) const = default;
};

template <>
struct RecordSchema<AgentControlBlock> {
  using B = AgentControlBlock;
  static constexpr std::string_view name = "AgentControlBlock";
  // The tuple is built on the first call and shared by later ones, so callers get a reference that
  // stays valid until program exit.
  static const auto& fields() {
    // Entries follow the declaration order of the members. The explicit defaults for phase, role
    // and agent_priority repeat the member initializers, so change both together. A member left
    // out here still compiles and still counts in operator==, but is absent from the schema.
    static const auto f = std::make_tuple(
        field("agent_pid", &B::agent_pid),
        field("agent_name", &B::agent_name),
        field("agent_role", &B::agent_role),
        field("status", &B::status),
        field("priority", &B::priority),
        field("namespace", &B::namespace_),
        field("memory_region", &B::memory_region),
        field("active_sessions", &B::active_sessions).or_default(),
        field("total_packets", &B::total_packets).or_default(),
        field("total_tokens_consumed", &B::total_tokens_consumed).or_default(),
        field("total_cost_usd", &B::total_cost_usd).or_default(),
        field("capabilities", &B::capabilities).or_default(),
        field("readable_namespaces", &B::readable_namespaces).or_default(),
        field("writable_namespaces", &B::writable_namespaces).or_default(),
        field("allowed_tools", &B::allowed_tools).or_default(),
        field("model", &B::model),
        field("framework", &B::framework),
        field("parent_pid", &B::parent_pid),
        field("child_pids", &B::child_pids).or_default(),
        field("registered_at", &B::registered_at),
        field("last_active_at", &B::last_active_at),
        field("terminated_at", &B::terminated_at),
        field("termination_reason", &B::termination_reason),
        field("phase", &B::phase).or_default(AgentPhase::Registered),
        field("role", &B::role).or_default(AgentRole::Writer),
        field("namespace_mounts", &B::namespace_mounts).or_default(),
        field("tool_bindings", &B::tool_bindings).or_default(),
        field("signal_handlers", &B::signal_handlers).or_default(),
        field("pending_signals", &B::pending_signals).or_default(),
        field("agent_priority", &B::agent_priority).or_default(AgentPriority::Normal),
        field("token_budget", &B::token_budget).written_when_present());
    return f;
  }
};

}  // namespace qel
