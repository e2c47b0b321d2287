#pragma once
// Whether a packet read through a namespace mount passes the mount's
// filters, and which of an agent's mounts covers a namespace.
#include <string_view>
#include <vector>

#include "core/records/control/namespace_mount.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

// True when the filter accepts the packet: each present condition holds
// (packet type listed; write time within the closed range; for a packet
// with entities, some pattern matching some entity, "x*" matching by
// prefix; tier listed). `max_packets` is not a condition.
bool mount_filter_accepts(const MountFilter& filter, const MemPacket& packet);

// True when every filter of the mount accepts the packet.
bool mount_accepts(const NamespaceMount& mount, const MemPacket& packet);

// The first mount, in list order, whose source is `ns` or lies above it;
// null when none covers it.
const NamespaceMount* covering_mount(const std::vector<NamespaceMount>& mounts,
                                     std::string_view ns);

}  // namespace qel
