// PortCreate, PortBind, PortSend, PortReceive, PortClose and PortDelegate.
#include <algorithm>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_ids.h"
#include "core/kernel/port_payloads.h"
#include "core/kernel/saturating.h"
#include "core/kernel/saturating_time.h"
#include "core/sync/make_room.h"

namespace qel {
namespace {

constexpr std::string_view kArrow = "\u2192";

// The expiry rule of bind, send and receive: a port whose end lies before
// `now_ms` has expired, and is marked closed before the call is refused.
bool expire_if_due(Port& port, int64_t now_ms) {
  if (!port.expires_at || *port.expires_at >= now_ms) return false;
  port.closed = true;
  return true;
}

bool is_member(const Port& port, const std::string& pid) {
  return port.owner_pid == pid ||
         std::find(port.bound_pids.begin(), port.bound_pids.end(), pid) !=
             port.bound_pids.end();
}

// Files an entry made apart, over the entry its key has if any; with room
// made in `map`, this allocates nothing.
template <class Map>
void file(Map& map, typename Map::node_type&& entry) noexcept {
  if (const auto held = map.find(entry.key()); held != map.end())
    held->second = std::move(entry.mapped());
  else
    map.insert(std::move(entry));
}

void bind(Port& port, std::string pid) {
  if (std::find(port.bound_pids.begin(), port.bound_pids.end(), pid) ==
      port.bound_pids.end())
    port.bound_pids.push_back(std::move(pid));
}

// An entry of the source's actions covers `action` when it is "*", equals
// it, or is a prefix ending in "*" that the action begins with.
bool covers(const std::vector<std::string>& granted, const std::string& action) {
  return std::any_of(granted.begin(), granted.end(), [&](const std::string& g) {
    if (g == "*" || g == action) return true;
    return !g.empty() && g.back() == '*' &&
           std::string_view(action).starts_with(std::string_view(g).substr(0, g.size() - 1));
  });
}

}  // namespace

SyscallResult Kernel::handle_port_create(SyscallRequest& request,
                                         MonoInstant start) {
  auto* args = request.payload.get_if<payload::PortCreate>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string id = format_port_id(next_port_id_);
  const int64_t now_ms = now();

  Port port;
  port.port_id = id;
  port.port_type = args->port_type;
  port.owner_pid = request.agent_pid;
  port.direction = args->direction;
  port.buffered = true;
  port.max_buffer_size = 256;
  port.allowed_packet_types = std::move(args->allowed_packet_types);
  port.allowed_actions = std::move(args->allowed_actions);
  port.max_delegation_depth = args->max_delegation_depth;
  port.created_at = now_ms;
  if (args->ttl_ms) port.expires_at = saturating_time_add(now_ms, *args->ttl_ms);
  port.closed = false;

  // The port and its queue are made apart, with room in their tables and
  // the audit entry; filing them and moving the port ids on cannot fail.
  auto port_entry = entry_made_apart(ports_, id, std::move(port));
  auto queue_entry = entry_made_apart(port_queues_, id);
  make_room_for(ports_);
  make_room_for(port_queues_);
  SyscallValue value = SyscallValue::session_id(id);
  PreparedAudit audit = prepare_finish(request, id, AuditOutcome::Success, std::nullopt);
  next_port_id_ = saturating_add<uint64_t>(next_port_id_, 1);
  file(ports_, std::move(port_entry));
  file(port_queues_, std::move(queue_entry));
  return commit(std::move(audit), start, std::move(value));
}

SyscallResult Kernel::handle_port_bind(SyscallRequest& request,
                                       MonoInstant start) {
  const auto* args = request.payload.get_if<payload::PortBind>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->port_id;
  const auto found = ports_.find(id);
  if (found == ports_.end()) {
    return finish(request, start, id, AuditOutcome::Failed,
                  "Port " + id + " not found", SyscallValue::error("Port not found"));
  }
  Port& port = found->second;
  if (port.owner_pid != request.agent_pid) {
    return finish(request, start, id, AuditOutcome::Denied, "Not port owner",
                  SyscallValue::error("Not port owner"));
  }
  if (port.closed) {
    return finish(request, start, id, AuditOutcome::Failed, "Port is closed",
                  SyscallValue::error("Port is closed"));
  }
  if (expire_if_due(port, now())) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Port " + id + " has expired", SyscallValue::error("Port expired"));
  }
  if (!agents_.contains(args->target_pid)) {
    return finish(request, start, id, AuditOutcome::Failed,
                  "Target agent " + args->target_pid + " not found",
                  SyscallValue::error("Target agent not found"));
  }
  bind(port, args->target_pid);
  return finish(request, start, id + std::string(kArrow) + args->target_pid,
                AuditOutcome::Success, std::nullopt, SyscallValue::boolean(true));
}

SyscallResult Kernel::handle_port_send(SyscallRequest& request,
                                       MonoInstant start) {
  auto* args = request.payload.get_if<payload::PortSend>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->port_id;
  const auto found = ports_.find(id);
  if (found == ports_.end()) {
    return finish(request, start, id, AuditOutcome::Failed, "Port not found",
                  SyscallValue::error("Port not found"));
  }
  Port& port = found->second;
  if (port.closed) {
    return finish(request, start, id, AuditOutcome::Failed, "Port is closed",
                  SyscallValue::error("Port is closed"));
  }
  if (expire_if_due(port, now())) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Port " + id + " has expired", SyscallValue::error("Port expired"));
  }
  if (!is_member(port, request.agent_pid)) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Not authorized on port", SyscallValue::error("Not authorized"));
  }
  std::deque<PortMessage>& queue = port_queues_[id];
  if (queue.size() >= port.max_buffer_size) {
    return finish(request, start, id, AuditOutcome::Failed, "Port buffer full",
                  SyscallValue::error("Buffer full"));
  }
  std::string target = id + ":" + args->message.message_id;
  queue.push_back(std::move(args->message));
  return finish(request, start, std::move(target), AuditOutcome::Success,
                std::nullopt, SyscallValue::boolean(true));
}

SyscallResult Kernel::handle_port_receive(SyscallRequest& request,
                                          MonoInstant start) {
  const auto* args = request.payload.get_if<payload::PortReceive>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->port_id;
  const auto found = ports_.find(id);
  if (found == ports_.end()) {
    return finish(request, start, id, AuditOutcome::Failed, "Port not found",
                  SyscallValue::error("Port not found"));
  }
  Port& port = found->second;
  // A closed port that has not expired still answers, from whatever its
  // queue holds.
  if (expire_if_due(port, now())) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Port " + id + " has expired", SyscallValue::error("Port expired"));
  }
  if (!is_member(port, request.agent_pid)) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Not authorized on port", SyscallValue::error("Not authorized"));
  }
  std::deque<PortMessage>& queue = port_queues_[id];
  if (queue.empty()) {
    return finish(request, start, id, AuditOutcome::Skipped, std::nullopt,
                  SyscallValue::none());
  }
  PortMessage message = std::move(queue.front());
  queue.pop_front();
  return finish(request, start, id + ":" + message.message_id,
                AuditOutcome::Success, std::nullopt,
                SyscallValue::error(to_json(message)));
}

SyscallResult Kernel::handle_port_close(SyscallRequest& request,
                                        MonoInstant start) {
  const auto* args = request.payload.get_if<payload::PortClose>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->port_id;
  const auto found = ports_.find(id);
  if (found == ports_.end()) {
    return finish(request, start, id, AuditOutcome::Failed, "Port not found",
                  SyscallValue::error("Port not found"));
  }
  if (found->second.owner_pid != request.agent_pid) {
    return finish(request, start, id, AuditOutcome::Denied, "Not port owner",
                  SyscallValue::error("Not port owner"));
  }
  found->second.closed = true;
  uint64_t dropped = 0;
  if (auto queue = port_queues_.find(id); queue != port_queues_.end()) {
    dropped = queue->second.size();
    port_queues_.erase(queue);
  }
  return finish(request, start, id + ":drained:" + std::to_string(dropped),
                AuditOutcome::Success, std::nullopt, SyscallValue::count(dropped));
}

SyscallResult Kernel::handle_port_delegate(SyscallRequest& request,
                                           MonoInstant start) {
  const auto* args = request.payload.get_if<payload::PortDelegate>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->port_id;
  const auto found = ports_.find(id);
  if (found == ports_.end()) {
    return finish(request, start, id, AuditOutcome::Failed, "Port not found",
                  SyscallValue::error("Port not found"));
  }
  // Element references survive the insertion below (iterators may not).
  Port& source = found->second;
  if (source.closed) {
    return finish(request, start, id, AuditOutcome::Failed, "Port is closed",
                  SyscallValue::error("Port is closed"));
  }
  if (source.bound_pids.size() >= source.max_delegation_depth) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Max delegation depth reached",
                  SyscallValue::error("Max delegation depth"));
  }
  if (!agents_.contains(args->target_pid)) {
    return finish(request, start, id, AuditOutcome::Failed,
                  "Delegate target " + args->target_pid + " not found",
                  SyscallValue::error("Delegate target not found"));
  }

  const std::string new_id = format_port_id(next_port_id_);
  const int64_t now_ms = now();

  Port port;
  port.port_id = new_id;
  port.port_type = source.port_type;
  port.owner_pid = args->target_pid;
  port.direction = source.direction;
  port.buffered = source.buffered;
  port.max_buffer_size = source.max_buffer_size;
  port.allowed_packet_types = source.allowed_packet_types;
  if (args->allowed_actions.empty()) {
    port.allowed_actions = source.allowed_actions;
  } else {
    for (const std::string& action : args->allowed_actions)
      if (covers(source.allowed_actions, action)) port.allowed_actions.push_back(action);
  }
  port.max_delegation_depth =
      source.max_delegation_depth == 0 ? 0 : source.max_delegation_depth - 1;
  port.created_at = now_ms;
  port.expires_at = source.expires_at;
  port.closed = false;

  // As for a new port; the source's list of bound agents has room made
  // for the target too.
  auto port_entry = entry_made_apart(ports_, new_id, std::move(port));
  auto queue_entry = entry_made_apart(port_queues_, new_id);
  make_room_for(ports_);
  make_room_for(port_queues_);
  make_room_for(source.bound_pids);
  std::string target_pid = args->target_pid;
  SyscallValue value = SyscallValue::session_id(new_id);
  PreparedAudit audit =
      prepare_finish(request, id + std::string(kArrow) + args->target_pid + ":" + new_id,
                     AuditOutcome::Success, std::nullopt);
  next_port_id_ = saturating_add<uint64_t>(next_port_id_, 1);
  file(ports_, std::move(port_entry));
  file(port_queues_, std::move(queue_entry));
  bind(source, std::move(target_pid));
  return commit(std::move(audit), start, std::move(value));
}

}  // namespace qel
