/*
 * Carries a signal with its target's pid, or a handler without one, since that goes to the calling
 * agent.
 */
#pragma once
// Payloads of SendSignal and RegisterSignalHandler.
#include <string>

#include "core/kernel/syscall_payload.h"
#include "core/records/control/agent_signal.h"
#include "core/records/control/signal_handler.h"

namespace qel::payload {

struct SendSignal {
  std::string target_pid;
  AgentSignal signal;
};

struct RegisterSignalHandler {
  SignalHandler handler;
};

}  // namespace qel::payload
