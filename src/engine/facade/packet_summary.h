#pragma once
// A stored packet as the memory searches list it: its identifier text, a
// short preview of its text, its type and tier by variant name, and where
// and when it was filed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/memory/mem_packet.h"

namespace qel {

struct PacketSummary {
  std::string cid;          // text form of index.packet_cid
  std::string text;         // packet_text_preview
  std::string packet_type;  // "Input", "LlmRaw", ...
  int64_t timestamp = 0;    // index.ts, ms since the epoch
  std::vector<std::string> entities;
  std::vector<std::string> tags;
  std::optional<std::string> namespace_;
  std::optional<std::string> session_id;
  std::string tier;         // "Hot", "Warm", "Cold", "Archive"

  bool operator==(const PacketSummary&) const = default;
};

inline constexpr std::size_t kPreviewBytes = 200;
inline constexpr std::string_view kBinaryText = "[binary]";

// The packet's text: the payload's "text" member when the payload is an
// object holding a string there, else "[binary]".
std::string_view packet_text(const MemPacket& packet);

// packet_text cut to at most 200 bytes plus "..." when it is longer. The
// cut moves back to the start of a UTF-8 character so that the preview
// stays valid text.
std::string packet_text_preview(const MemPacket& packet);

PacketSummary summarize_packet(const MemPacket& packet);

// Summaries of the first `limit` packets, in the given order.
std::vector<PacketSummary> summarize_packets(
    const std::vector<MemPacket>& packets, uint64_t limit);

}  // namespace qel
