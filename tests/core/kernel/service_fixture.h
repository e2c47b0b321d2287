#pragma once
// The kernel fixture with the payloads of the signal, context, port, tool,
// budget, scheduler, identity, bridge and channel operations.
#include <string>
#include <utility>

#include "core/kernel/a2a_payloads.h"
#include "core/kernel/budget_payloads.h"
#include "core/kernel/context_payloads.h"
#include "core/kernel/identity_payloads.h"
#include "core/kernel/llm_payloads.h"
#include "core/kernel/mcp_payloads.h"
#include "core/kernel/port_payloads.h"
#include "core/kernel/signal_payloads.h"
#include "core/kernel/tool_dispatch_payload.h"
#include "kernel_fixture.h"

namespace qel {

inline AgentSignal signal_of(AgentSignal::Value value) {
  return AgentSignal{std::move(value)};
}

// A message with the given id and an event payload.
inline PortMessage port_message(std::string id) {
  PortMessage m;
  m.message_id = std::move(id);
  m.sender_pid = "pid:000001";
  m.port_id = "port:000001";
  m.timestamp = 7;
  m.payload.value = PortPayload::Event{"e", JsonValue::object()};
  return m;
}

}  // namespace qel
