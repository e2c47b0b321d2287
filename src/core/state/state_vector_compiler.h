#pragma once
// Condenses a sequence of packets into one StateVector: the entities they
// name (mention counts, sources, and the attributes extraction packets set),
// the intents user input expressed and which later results closed them, the
// decisions and contradictions they record, an observation per entity name
// of every extraction, packet and token counts, and the vector's own CID.
#include <cstdint>
#include <span>
#include <string>

#include "core/kernel/kernel_clock.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/root32.h"
#include "core/records/memory/state_vector.h"

namespace qel {

// Reads the packets in the order given; `created_at` is the clock's wall
// time. Never fails: when the identifier cannot be computed, `sv_cid` stays
// absent.
StateVector build_state_vector(uint64_t sn, const std::string& agent_pid,
                               const std::string& namespace_,
                               std::span<const MemPacket* const> packets,
                               const Root32& rw_root, KernelClock& clock);

}  // namespace qel
