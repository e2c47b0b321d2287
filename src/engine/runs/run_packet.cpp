#include "engine/runs/run_packet.h"

#include <cstdint>

#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "engine/facade/text_packet.h"

namespace qel {

std::optional<std::string> write_run_packet(Kernel& kernel, const std::string& caller_pid,
                                            const std::string& text, const std::string& user,
                                            const std::string& pipeline_id,
                                            PacketType packet_type) {
  // Every logged call takes the next audit id, an admission refusal none.
  const uint64_t next_audit_id = kernel.next_audit_id();
  SyscallResult result =
      send_request(kernel, KernelOperation::MemWrite,
                   payload::MemWrite{build_text_packet(text, user, pipeline_id, packet_type)},
                   caller_pid, std::nullopt);
  if (result.value.as_cid() != nullptr || kernel.next_audit_id() != next_audit_id)
    return std::nullopt;
  // The text memory_write raises for the same refusal.
  if (const std::string* error = result.value.as_error()) return *error;
  return result.audit.error.value_or(std::string());
}

}  // namespace qel
