#include "engine/facade/text_packet.h"

#include "core/kernel/kernel_clock.h"

namespace qel {

MemPacket build_text_packet(const std::string& text, const std::string& user,
                            const std::string& pipeline_id, PacketType packet_type) {
  return MemPacket::create(packet_type, JsonValue{{"text", text}}, Cid(), user, pipeline_id,
                           Source{SourceKind::User, user}, now_millis());
}

}  // namespace qel
