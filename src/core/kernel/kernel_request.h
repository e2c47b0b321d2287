#pragma once
// The one way a call is put to the kernel from outside it (the facades,
// tests, benchmarks): a request of `operation` with `payload`, made by
// `agent_pid` for `reason`.
#include <optional>
#include <string>
#include <string_view>

#include "core/kernel/kernel.h"

namespace qel {

// Dispatches the request to `kernel`, which the caller holds locked.
SyscallResult send_request(Kernel& kernel, KernelOperation operation, SyscallPayload payload,
                           std::string_view agent_pid,
                           std::optional<std::string> reason = std::nullopt);

}  // namespace qel
