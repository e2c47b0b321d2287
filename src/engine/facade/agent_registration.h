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

// The kernel's reason for refusing `namespace_` as an agent's namespace
// (one with a NUL or a ".." segment, which the kernel would take at
// registration and then refuse every write to); nothing when it is taken.
std::optional<std::string> agent_namespace_refusal(const std::string& namespace_);

// The new pid, the refusal above (nothing registered), or "Failed to
// register agent '{name}'".
FacadeResult<std::string> ensure_agent_pid(Kernel& kernel, const std::string& name,
                                           const std::string& namespace_,
                                           std::optional<std::string> model);

}  // namespace qel
