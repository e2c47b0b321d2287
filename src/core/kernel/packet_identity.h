#pragma once
// The content identifier of a packet as the kernel stores it.
#include "core/cid/cid.h"
#include "core/error/kernel_result.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/memory_enums.h"

namespace qel {

// The identifier a stored packet was filed under: computed with the default
// identifier in `index.packet_cid` and the tier the packet had when it was
// written, so that a later tier change does not look like tampering.
KernelResult<Cid> identify_stored_packet(const MemPacket& packet,
                                         MemoryTier identified_tier);

}  // namespace qel
