/*
 * Computes a stored packet's identifier with a default packet_cid and the given tier, copying the
 * packet only when either field differs.
 */
#include "core/kernel/packet_identity.h"

#include "core/records/memory/record_cid.h"

namespace qel {

KernelResult<Cid> identify_stored_packet(const MemPacket& packet,
                                         MemoryTier identified_tier) {
  if (packet.index.packet_cid == Cid() && packet.tier == identified_tier)
    return compute_cid(packet);
  MemPacket copy = packet;
  copy.index.packet_cid = Cid();
  copy.tier = identified_tier;
  return compute_cid(copy);
}

}  // namespace qel
