/*
 * Plain argument records for the agent-to-agent channel operations; the kernel's handlers take
 * them from a request's payload and use channel_id to find the channel, or to name a new one.
 */
#pragma once
// Payloads of the agent-to-agent channel operations.
#include <string>

#include "core/kernel/syscall_payload.h"
#include "core/records/services/a2a_channel.h"
#include "core/records/services/a2a_task_state.h"

namespace qel::payload {

struct A2AOpenChannel {
  std::string channel_id;
  std::string peer;
  std::string task_id;
};

struct A2ASendMessage {
  std::string channel_id;
  A2aMessage message;
};

struct A2AUpdateTaskState {
  std::string channel_id;
  A2aTaskState state = A2aTaskState::Submitted;
};

struct A2ACloseChannel {
  std::string channel_id;
};

}  // namespace qel::payload
