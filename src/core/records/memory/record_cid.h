#pragma once
// Content identifiers of the four identified records: SHA-256 over the
// record's CBOR form, as a version-1 CID with codec 0x71.
//
// Each function hashes the record exactly as given; the caller prepares the
// record's own identifier field first (a packet's `index.packet_cid` holds
// the default CID, a vector's `sv_cid`, a context's `snapshot_cid` and an
// edge's `ie_cid` are absent) and stores the result afterwards. An encoder
// failure comes back as a Codec KernelError; callers must not substitute a
// fallback identifier, which would file unrelated records under one key.
#include "core/cid/cid.h"
#include "core/error/kernel_result.h"
#include "core/records/memory/execution_context.h"
#include "core/records/memory/interference_edge.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/state_vector.h"

namespace qel {

KernelResult<Cid> compute_cid(const MemPacket& packet);
KernelResult<Cid> compute_cid(const StateVector& vector);
KernelResult<Cid> compute_cid(const ExecutionContext& context);
KernelResult<Cid> compute_cid(const InterferenceEdge& edge);

}  // namespace qel
