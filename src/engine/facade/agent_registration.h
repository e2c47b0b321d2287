#pragma once
// Registration of an agent by the binding: AgentRegister as the caller
// "system" (role text "agent", framework "korvane"), then AgentStart by the
// new pid, since the kernel admits an agent's memory writes only once it is
// started. Every call registers a new agent, whatever its name.
#include <optional>
#include <string>

#include "core/kernel/kernel.h"
#include "engine/facade/facade_result.h"

namespace qel {

// The new pid, or "Failed to register agent '{name}'".
FacadeResult<std::string> ensure_agent_pid(Kernel& kernel, const std::string& name,
                                           const std::string& namespace_,
                                           std::optional<std::string> model);

}  // namespace qel
