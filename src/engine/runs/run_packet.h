#pragma once
// The packets a run writes: its input and each answer, as text packets.
#include <optional>
#include <string>

#include "core/cid/cid.h"
#include "core/kernel/kernel.h"

namespace qel {

// Writes a text packet as `caller_pid` (no reason, no vakya id) into the
// kernel, which the caller holds. Returns its identifier, or none when the
// kernel refused it; a logged refusal shows in the run's result.
std::optional<Cid> write_run_packet(Kernel& kernel, const std::string& caller_pid,
                                    const std::string& text, const std::string& user,
                                    const std::string& pipeline_id, PacketType packet_type);

}  // namespace qel
