/*
 * Flattens stored packets into rows that own their strings. summarize_packets bounds the count and
 * runs summarize_packet on each packet; that takes its preview from packet_text_preview, which in
 * turn reads packet_text. The view from packet_text may point into the packet's own payload, so it
 * must not outlive the packet, while the preview is a copy.
 */
#include "engine/facade/packet_summary.h"

#include <algorithm>

#include "core/text/unicode_text.h"

namespace qel {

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
  // A text of exactly 200 bytes passes whole; one of 201 is cut and gains the dots, so a preview
  // can reach 203 bytes.
  if (text.size() <= kPreviewBytes) return std::string(text);
  const std::string_view cut = cut_to_bytes(text, kPreviewBytes);
  std::string preview;
  preview.reserve(cut.size() + 3);
  preview.append(cut);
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
    const std::vector<MemPacket>& packets, uint64_t limit) {
  const std::size_t count =
      static_cast<std::size_t>(std::min<uint64_t>(limit, packets.size()));
  std::vector<PacketSummary> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(summarize_packet(packets[i]));
  return out;
}

}  // namespace qel
