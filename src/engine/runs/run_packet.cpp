#include "engine/runs/run_packet.h"

#include "core/kernel/kernel_request.h"
#include "core/kernel/syscall_payloads.h"
#include "engine/facade/text_packet.h"

namespace qel {

std::optional<Cid> write_run_packet(Kernel& kernel, const std::string& caller_pid,
                                    const std::string& text, const std::string& user,
                                    const std::string& pipeline_id, PacketType packet_type) {
  SyscallResult result =
      send_request(kernel, KernelOperation::MemWrite,
                   payload::MemWrite{build_text_packet(text, user, pipeline_id, packet_type)},
                   caller_pid, std::nullopt);
  const Cid* cid = result.value.as_cid();
  if (cid == nullptr) return std::nullopt;
  return *cid;
}

}  // namespace qel
