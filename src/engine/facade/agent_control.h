#pragma once
// Suspension, resumption and termination of an agent through kernel
// operations. Each locks the kernel for its one dispatch; absent means
// done, otherwise "Failed to {verb} {pid}: {value}" with the debug text of
// the result value, as in Error("Agent pid:000009 not registered").
#include <optional>
#include <string>

#include "engine/facade/kernel_handle.h"

namespace qel {

// AgentSuspend on behalf of `requester` (the operation acts on its caller;
// `target` only names the agent in the error text).
std::optional<std::string> engine_suspend_agent(const KernelHandle& kernel,
                                                const std::string& requester,
                                                const std::string& target);
// AgentResume on behalf of `pid`.
std::optional<std::string> engine_resume_agent(const KernelHandle& kernel,
                                               const std::string& pid);
// AgentTerminate of `target` on behalf of `requester`; an agent already
// terminated (outcome Skipped) counts as done.
std::optional<std::string> engine_terminate_agent(const KernelHandle& kernel,
                                                  const std::string& requester,
                                                  const std::string& target,
                                                  const std::string& reason);

}  // namespace qel
