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

// Stands between the port id and the target's pid in the audit targets of bind and delegate.
constexpr std::string_view kArrow = "\u2192";

// The expiry rule of bind, send and receive: a port whose end lies before
// `now_ms` has expired, and is marked closed as the call is refused.
bool expired(const Port& port, int64_t now_ms) {
  // A port without an end never expires. The end itself still counts as valid: with expires_at
  // 1000, a call at 1000 passes and one at 1001 is refused.
  return port.expires_at && *port.expires_at < now_ms;
}

// Who may send and receive. The owner is a member without being in bound_pids, since creating a
// port leaves that list empty.
bool is_member(const Port& port, const std::string& pid) {
  return port.owner_pid == pid ||
         std::find(port.bound_pids.begin(), port.bound_pids.end(), pid) !=
             port.bound_pids.end();
}

// Looks at the list alone, so the owner counts as unbound until it is bound like another agent.
bool bound(const Port& port, const std::string& pid) {
  return std::find(port.bound_pids.begin(), port.bound_pids.end(), pid) != port.bound_pids.end();
}

// Binds `pid` to `port` unless it is bound; with room made in the port's
// list, this allocates nothing.
void bind(Port& port, std::string&& pid) noexcept {
  // push_back must find spare capacity here: an allocation failure inside a noexcept function
  // would end the program. Callers therefore run make_room_for() on the list beforehand.
  if (!bound(port, pid)) port.bound_pids.push_back(std::move(pid));
}

// An entry of the source's actions covers `action` when it is "*", equals
// it, or is a prefix ending in "*" that the action begins with.
bool covers(const std::vector<std::string>& granted, const std::string& action) {
  // A granted "read*" covers "read" and "read_file", while a granted "read" covers "read" alone.
  // The empty() test protects back(); an empty entry matches an empty action only, through the
  // equality above.
  return std::any_of(granted.begin(), granted.end(), [&](const std::string& g) {
    if (g == "*" || g == action) return true;
    return !g.empty() && g.back() == '*' &&
           std::string_view(action).starts_with(std::string_view(g).substr(0, g.size() - 1));
  });
}

}  // namespace

// Closing is left to the commit step, so an exception while the answer or audit entry is being
// prepared leaves the port as it was. Bind and send test `closed` before expiry and thus answer
// "Port is closed" from the next call on; receive does not test it and keeps answering "Port
// expired".
SyscallResult Kernel::refuse_expired_port(SyscallRequest& request, MonoInstant start,
                                          const std::string& id, Port& port) {
  SyscallValue value = SyscallValue::error("Port expired");
  PreparedAudit audit =
      prepare_finish(request, id, AuditOutcome::Denied, "Port " + id + " has expired");
  return commit(std::move(audit), start, std::move(value), [&]() noexcept { port.closed = true; });
}

// Follows the pattern of the handlers here: whatever may throw (strings, table entries, the audit
// entry) is made first, and the change itself is a noexcept lambda passed to commit(). A failure
// on the way therefore leaves ports, queues and the id counter untouched.
SyscallResult Kernel::handle_port_create(SyscallRequest& request,
                                         MonoInstant start) {
  auto* args = request.payload.get_if<payload::PortCreate>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // The counter moves on only in the commit below, so a call that fails before it uses up no id.
  const std::string id = format_port_id(next_port_id_);
  const int64_t now_ms = now();

  Port port;
  port.port_id = id;
  port.port_type = args->port_type;
  port.owner_pid = request.agent_pid;
  port.direction = args->direction;
  port.buffered = true;
  // The most messages the queue may hold: handle_port_send refuses the 257th while 256 are
  // waiting. Delegated ports copy this limit.
  port.max_buffer_size = 256;
  // Both lists are moved out of the request, so its payload no longer has them after this.
  port.allowed_packet_types = std::move(args->allowed_packet_types);
  port.allowed_actions = std::move(args->allowed_actions);
  port.max_delegation_depth = args->max_delegation_depth;
  port.created_at = now_ms;
  // Without a TTL expires_at stays empty, which expired() takes as no end.
  if (args->ttl_ms) port.expires_at = saturating_time_add(now_ms, *args->ttl_ms);
  port.closed = false;

  // The port and its queue are made apart, with room in their tables.
  auto port_entry = entry_to_file(ports_, id);
  auto queue_entry = entry_to_file(port_queues_, id);
  SyscallValue value = SyscallValue::session_id(id);
  PreparedAudit audit = prepare_finish(request, id, AuditOutcome::Success, std::nullopt);
  // An exception in this lambda would end the program, so it only moves in what was made above.
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    next_port_id_ = saturating_add<uint64_t>(next_port_id_, 1);
    port_entry.file() = std::move(port);
    queue_entry.file() = PortQueue();
  });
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
  // Tested before expiry, so a port already marked closed by an expired call is reported as closed
  // and not expired a second time.
  if (port.closed) {
    return finish(request, start, id, AuditOutcome::Failed, "Port is closed",
                  SyscallValue::error("Port is closed"));
  }
  if (expired(port, now())) return refuse_expired_port(request, start, id, port);
  if (!agents_.contains(args->target_pid)) {
    return finish(request, start, id, AuditOutcome::Failed,
                  "Target agent " + args->target_pid + " not found",
                  SyscallValue::error("Target agent not found"));
  }
  // A copy made now, because the payload is const here and the commit lambda has to move a string
  // without allocating.
  std::string target_pid = args->target_pid;
  // Binding an agent that is already bound needs no room: the call still succeeds and bind()
  // leaves the list alone.
  if (!bound(port, target_pid)) make_room_for(port.bound_pids);
  PreparedAudit audit = prepare_finish(request, id + std::string(kArrow) + args->target_pid,
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::boolean(true),
                [&]() noexcept { bind(port, std::move(target_pid)); });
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
  if (expired(port, now())) return refuse_expired_port(request, start, id, port);
  // Comes after the closed and expiry tests, so a caller who is not a member can still be the one
  // whose call marks an expired port closed.
  if (!is_member(port, request.agent_pid)) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Not authorized on port", SyscallValue::error("Not authorized"));
  }
  // A port without a queue gets an empty one, made apart, whether the
  // message fits or not.
  auto queue_entry = entry_to_file(port_queues_, id);
  // Shared by the refusal and the success below, as both leave the port with a queue in the table.
  const auto file_queue = [&]() noexcept { queue_entry.file(); };
  PortQueue& queue = queue_entry.value();
  if (queue.size() >= port.max_buffer_size) {
    PreparedAudit audit =
        prepare_finish(request, id, AuditOutcome::Failed, "Port buffer full");
    return commit(std::move(audit), start, SyscallValue::error("Buffer full"), file_queue);
  }
  // The message is moved into a list of its own, to be spliced onto the
  // queue.
  std::string target = id + ":" + args->message.message_id;
  PortQueue message;
  message.push_back(std::move(args->message));
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::boolean(true), [&]() noexcept {
    // Splicing relinks the list node made above instead of copying the message, so it cannot fail
    // for lack of memory.
    queue.splice(queue.end(), message);
    file_queue();
  });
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
  if (expired(port, now())) return refuse_expired_port(request, start, id, port);
  if (!is_member(port, request.agent_pid)) {
    return finish(request, start, id, AuditOutcome::Denied,
                  "Not authorized on port", SyscallValue::error("Not authorized"));
  }
  // A port without a queue (closed and drained) gets an empty one.
  auto queue_entry = entry_to_file(port_queues_, id);
  PortQueue& queue = queue_entry.value();
  // Also the outcome for a port closed by handle_port_close, which erased its queue: until the
  // port expires, its members get an empty answer and not an error.
  if (queue.empty()) {
    PreparedAudit audit = prepare_finish(request, id, AuditOutcome::Skipped, std::nullopt);
    return commit(std::move(audit), start, SyscallValue::none(),
                  [&]() noexcept { queue_entry.file(); });
  }
  // The message leaves its queue only once its answer and entry are made.
  const PortMessage& message = queue.front();
  SyscallValue value = SyscallValue::error(to_json(message));
  PreparedAudit audit = prepare_finish(request, id + ":" + message.message_id,
                                       AuditOutcome::Success, std::nullopt);
  // Nothing has to be filed here: a queue made apart would be empty, so one with a message is
  // already in the table.
  return commit(std::move(audit), start, std::move(value),
                [&]() noexcept { queue.pop_front(); });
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
  // Only ownership is tested, neither `closed` nor expiry. The owner can thus close an expired
  // port to drop its waiting messages, and closing a port again succeeds with a count of 0.
  if (found->second.owner_pid != request.agent_pid) {
    return finish(request, start, id, AuditOutcome::Denied, "Not port owner",
                  SyscallValue::error("Not port owner"));
  }
  const auto queue = port_queues_.find(id);
  // Counted before the queue is erased, for both the answer and the audit target: three waiting
  // messages give a target ending in ":drained:3".
  const uint64_t dropped = queue == port_queues_.end() ? 0 : queue->second.size();
  PreparedAudit audit = prepare_finish(request, id + ":drained:" + std::to_string(dropped),
                                       AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::count(dropped), [&]() noexcept {
    // The port itself stays in ports_, so later calls find it closed and not missing.
    found->second.closed = true;
    if (queue != port_queues_.end()) port_queues_.erase(queue);
  });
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
  // The limit is compared with the number of agents bound to the source, including those bound
  // through handle_port_bind: with a limit of 2, two bound agents are enough for a refusal. A
  // limit of 0 refuses every delegation.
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

  // Taken from the same counter as in handle_port_create, and likewise used up only in the commit.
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
  // An empty request takes over the source's actions whole. Otherwise each requested action is
  // kept only if the source covers it, and the rest are left out without an error: from a source
  // with "read*", asking for "read_file" and "write" keeps "read_file".
  if (args->allowed_actions.empty()) {
    port.allowed_actions = source.allowed_actions;
  } else {
    for (const std::string& action : args->allowed_actions)
      if (covers(source.allowed_actions, action)) port.allowed_actions.push_back(action);
  }
  // Each delegation leaves one less: a source with 3 gives a port with 2, then 1, then 0, and a
  // port with 0 cannot be delegated further.
  port.max_delegation_depth =
      source.max_delegation_depth == 0 ? 0 : source.max_delegation_depth - 1;
  port.created_at = now_ms;
  // The source's end is taken over unchanged, so the new port expires at the same moment as the
  // source, not a full TTL after its own creation.
  port.expires_at = source.expires_at;
  port.closed = false;

  // As for a new port; the source's list of bound agents has room made
  // for the target too.
  auto port_entry = entry_to_file(ports_, new_id);
  auto queue_entry = entry_to_file(port_queues_, new_id);
  // Done even if the target is already bound, in which case the room goes unused.
  make_room_for(source.bound_pids);
  std::string target_pid = args->target_pid;
  SyscallValue value = SyscallValue::session_id(new_id);
  PreparedAudit audit =
      prepare_finish(request, id + std::string(kArrow) + args->target_pid + ":" + new_id,
                     AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, std::move(value), [&]() noexcept {
    next_port_id_ = saturating_add<uint64_t>(next_port_id_, 1);
    port_entry.file() = std::move(port);
    queue_entry.file() = PortQueue();
    // The target ends up as owner of the new port and as a member of the source, so it may send
    // and receive on both. Its entry in the source's list also counts toward the limit tested
    // above; delegating to the same agent again adds no second entry.
    bind(source, std::move(target_pid));
  });
}

}  // namespace qel
