#pragma once
// The Python form of a packet summary: a dict with the keys "cid", "text",
// "packet_type", "timestamp", "entities", "tags", "namespace", "session_id"
// and "tier". Shared by every method that lists packets.
#include <vector>

#include "engine/facade/packet_summary.h"
#include "python/binding/py_failure.h"

namespace qel {

Fallible<PyRef> packet_to_dict(const PacketSummary& summary);
// A list of packet dicts in the order of the summaries.
Fallible<PyRef> packets_to_list(const std::vector<PacketSummary>& summaries);

}  // namespace qel
