#pragma once
// The packets a run writes: its input and each answer, as text packets.
#include <optional>
#include <string>

#include "core/kernel/kernel.h"

namespace qel {

// Writes a text packet as `caller_pid` (no reason, no vakya id) into the
// kernel, which the caller holds. Returns the kernel's text when it refused
// the packet at admission (a suspended or terminated writer), a refusal it
// does not log, so that nothing else would show it; nothing when the packet
// was stored or its refusal logged, which the run's result shows.
std::optional<std::string> write_run_packet(Kernel& kernel, const std::string& caller_pid,
                                            const std::string& text, const std::string& user,
                                            const std::string& pipeline_id,
                                            PacketType packet_type);

}  // namespace qel
