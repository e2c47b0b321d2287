#include "engine/facade/packet_summary.h"

#include <algorithm>

namespace qel {
namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view packet_text(const MemPacket& packet) {
  const JsonValue& payload = packet.content.payload;
  if (payload.is_object()) {
    const auto it = payload.find("text");
    if (it != payload.end() && it->is_string())
      return it->get_ref<const std::string&>();
  }
  return kBinaryText;
}

std::string packet_text_preview(const MemPacket& packet) {
  const std::string_view text = packet_text(packet);
  if (text.size() <= kPreviewBytes) return std::string(text);
  // Byte 200 is where the next character starts unless it is a
  // continuation byte; then the cut moves back to the character's lead
  // byte so that no character is split.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  std::string preview;
  preview.reserve(cut + 3);
  preview.append(text.substr(0, cut));
  preview += "...";
  return preview;
}

PacketSummary summarize_packet(const MemPacket& packet) {
  PacketSummary s;
  s.cid = packet.index.packet_cid.to_string();
  s.text = packet_text_preview(packet);
  s.packet_type = std::string(pascal_name(packet.content.packet_type));
  s.timestamp = packet.index.ts;
  s.entities = packet.content.entities;
  s.tags = packet.content.tags;
  s.namespace_ = packet.namespace_;
  s.session_id = packet.session_id;
  s.tier = std::string(pascal_name(packet.tier));
  return s;
}

std::vector<PacketSummary> summarize_packets(
    const std::vector<const MemPacket*>& packets, uint64_t limit) {
  const std::size_t count =
      static_cast<std::size_t>(std::min<uint64_t>(limit, packets.size()));
  std::vector<PacketSummary> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(summarize_packet(*packets[i]));
  return out;
}

}  // namespace qel
