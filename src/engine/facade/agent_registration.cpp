/*
 * Brings an agent into being with two dispatches, after a namespace check that needs no kernel. A
 * failed check or a registration without a pid ends the work early.
 */
#include "engine/facade/agent_registration.h"

#include <utility>
#include <variant>

#include "core/kernel/namespace_path.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {

std::optional<std::string> agent_namespace_refusal(const std::string& namespace_) {
  const NormalizedNamespace normalized = normalize_namespace(namespace_);
  // Only the error alternative matters; the normalized path is dropped, and registration later
  // passes the namespace as it was given.
  if (const auto* refused = std::get_if<NamespacePathError>(&normalized)) return refused->message;
  return std::nullopt;
}

FacadeResult<std::string> ensure_agent_pid(Kernel& kernel, const std::string& name,
                                           const std::string& namespace_,
                                           std::optional<std::string> model) {
  // Such an agent is refused with the kernel's own reason before anything
  // is registered.
  if (std::optional<std::string> refused = agent_namespace_refusal(namespace_))
    return FacadeResult<std::string>::failure(*std::move(refused));

  SyscallRequest registration;
  registration.operation = KernelOperation::AgentRegister;
  registration.payload =
      payload::AgentRegister{name, namespace_, "agent", std::move(model), "korvane"};
  registration.agent_pid = "system";
  registration.reason = "Agent '" + name + "' registration";
  SyscallResult registered = kernel.dispatch(std::move(registration));
  // The presence of a pid decides, not the outcome. The pointer comes from the result's value, so
  // `registered` must outlive its last use below.
  const std::string* pid = registered.value.as_agent_pid();
  if (pid == nullptr)
    return FacadeResult<std::string>::failure("Failed to register agent '" + name + "'");

  SyscallRequest start;
  start.operation = KernelOperation::AgentStart;
  start.agent_pid = *pid;
  kernel.dispatch(std::move(start));  // a failed start shows in the audit log
  // Success means registered, not necessarily started.
  return FacadeResult<std::string>::success(*pid);
}

}  // namespace qel
