#pragma once
// Small builders for knowledge-graph tests: distinct identifiers, packets
// with entities, tags and payloads.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

// A distinct identifier for each n.
inline Cid test_cid(uint32_t n) {
  std::array<uint8_t, 32> digest{};
  for (int i = 0; i < 4; ++i) digest[i] = static_cast<uint8_t>(n >> (8 * i));
  return Cid::new_v1(0x71, Multihash::wrap(0x12, digest));
}

inline MemPacket test_packet(std::vector<std::string> entities, JsonValue payload,
                             std::vector<std::string> tags = {}, int64_t ts = 1000,
                             uint32_t cid = 1) {
  MemPacket p = MemPacket::create(PacketType::Input, std::move(payload), Cid(), "u", "p",
                                  Source{SourceKind::User, "u"}, ts);
  p.content.entities = std::move(entities);
  p.content.tags = std::move(tags);
  p.index.packet_cid = test_cid(cid);
  return p;
}

}  // namespace qel
