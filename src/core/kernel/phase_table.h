#pragma once
// Which operations an agent may ask for in each phase of its lifecycle.
#include "core/enums/agent_enums.h"
#include "core/enums/kernel_operation.h"

namespace qel {

//   registered   AgentStart, AgentTerminate
//   active       everything but AgentStart and AgentResume
//   suspended    AgentResume, AgentTerminate
//   read_only    AgentTerminate, MemRead, AccessCheck, IntegrityCheck
//   terminating  AgentTerminate
bool phase_admits(AgentPhase phase, KernelOperation operation);

}  // namespace qel
