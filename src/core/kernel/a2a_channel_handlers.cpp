// A2AOpenChannel, A2ASendMessage, A2AUpdateTaskState and A2ACloseChannel.
// The kernel stores messages and task states; it delivers nothing.
#include "core/kernel/a2a_payloads.h"
#include "core/kernel/kernel.h"
#include "core/sync/make_room.h"

namespace qel {

// A channel id can be opened once: a closed channel stays in the map with its id, so opening that
// id again is denied.
SyscallResult Kernel::handle_a2a_open_channel(SyscallRequest& request,
                                              MonoInstant start) {
  auto* args = request.payload.get_if<payload::A2AOpenChannel>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->channel_id;
  // A new entry is made apart from the map and joins it only at filed.file(), so a failure before
  // the commit leaves no half-filled channel behind.
  auto filed = entry_to_file(a2a_channels_, id);
  if (!filed.made()) {
    std::string message = "A2A channel already exists: " + id;
    return finish(request, start, id, AuditOutcome::Denied, message,
                  SyscallValue::error(message));
  }
  // Built before task_id is moved into the channel below. Channel c1 with task t9 is audited as
  // c1:task=t9.
  std::string target = id + ":task=" + args->task_id;
  A2aChannel& channel = filed.value();
  channel.channel_id = id;
  channel.initiator_pid = request.agent_pid;
  channel.peer = std::move(args->peer);
  channel.task_id = std::move(args->task_id);
  channel.created_at = now();
  channel.open = true;
  channel.task_state = A2aTaskState::Submitted;
  // Preparing the audit entry may fail, so it comes before the commit, whose callback is noexcept
  // and must not throw.
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept { filed.file(); });
}

// Checks run from the channel's existence to its open flag to its room, and each refusal leaves
// the channel untouched. The outcome tells them apart: a closed channel is Denied, while a missing
// or full one is Failed.
SyscallResult Kernel::handle_a2a_send_message(SyscallRequest& request,
                                              MonoInstant start) {
  // Not const, because the commit moves the message out of the request.
  auto* args = request.payload.get_if<payload::A2ASendMessage>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->channel_id;
  const auto found = a2a_channels_.find(id);
  if (found == a2a_channels_.end()) {
    std::string message = "A2A channel not found: " + id;
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  A2aChannel& channel = found->second;
  if (!channel.open) {
    std::string message = "A2A channel " + id + " is closed";
    return finish(request, start, id, AuditOutcome::Denied, message,
                  SyscallValue::error(message));
  }
  // Checked before the push, so the list never grows past kMaxChannelMessages here.
  if (channel.messages.size() >= kMaxChannelMessages) {
    std::string message = "A2A channel " + id + " is full";
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  std::string target = id + ":msg=" + args->message.message_id;
  // Room is made now so that the push_back in the noexcept callback has nothing to allocate; an
  // allocation failure there would end the process.
  make_room_for(channel.messages);
  PreparedAudit audit =
      prepare_finish(request, std::move(target), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    channel.messages.push_back(std::move(args->message));
    // The first message shows that work has begun. Any other state is kept, so a message never
    // undoes a state set by an update.
    if (channel.task_state == A2aTaskState::Submitted)
      channel.task_state = A2aTaskState::Working;
  });
}

// Sets the state it is given without checking it against the current one. It needs only that the
// channel exists, so a closed channel takes a new state too.
SyscallResult Kernel::handle_a2a_update_task_state(SyscallRequest& request,
                                                   MonoInstant start) {
  const auto* args = request.payload.get_if<payload::A2AUpdateTaskState>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->channel_id;
  const auto found = a2a_channels_.find(id);
  if (found == a2a_channels_.end()) {
    std::string message = "A2A channel not found: " + id;
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  PreparedAudit audit =
      prepare_finish(request, id + ":state=" + std::string(snake_name(args->state)),
                     AuditOutcome::Success, std::nullopt);
  // The flag and the state change together in the callback, after the audit entry is ready, so no
  // failure can leave one without the other.
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    // A final state closes the channel; no state reopens it.
    if (is_final(args->state)) found->second.open = false;
    found->second.task_state = args->state;
  });
}

// Closing is repeatable: a channel already closed gives success again and one more audit entry.
// The task state and the stored messages stay as they were; only further sends are refused.
SyscallResult Kernel::handle_a2a_close_channel(SyscallRequest& request,
                                               MonoInstant start) {
  const auto* args = request.payload.get_if<payload::A2ACloseChannel>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->channel_id;
  const auto found = a2a_channels_.find(id);
  if (found == a2a_channels_.end()) {
    std::string message = "A2A channel not found: " + id;
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  PreparedAudit audit = prepare_finish(request, id, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { found->second.open = false; });
}

}  // namespace qel
