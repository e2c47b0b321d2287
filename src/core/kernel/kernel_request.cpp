/*
 * Packs its arguments into one request and dispatches it at once; the payload and reason are moved
 * in, while the pid text is copied.
 */
#include "core/kernel/kernel_request.h"

#include <utility>

#include "core/kernel/syscall_request.h"

namespace qel {

SyscallResult send_request(Kernel& kernel, KernelOperation operation, SyscallPayload payload,
                           std::string_view agent_pid, std::optional<std::string> reason) {
  SyscallRequest request;
  request.operation = operation;
  request.payload = std::move(payload);
  request.agent_pid = agent_pid;
  request.reason = std::move(reason);
  return kernel.dispatch(std::move(request));
}

}  // namespace qel
