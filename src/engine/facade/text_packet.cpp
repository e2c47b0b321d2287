#include "engine/facade/text_packet.h"

#include <string>
#include <utility>

namespace qel {

MemPacket build_text_packet(std::string_view text, std::string_view user,
                            std::string_view pipeline_id, PacketType packet_type) {
  // The payload object is filled in place: an initializer list would copy
  // the text once more through a temporary.
  JsonValue payload = JsonValue::object();
  payload.emplace("text", text);
  return MemPacket::create(packet_type, std::move(payload), Cid(), std::string(user),
                           std::string(pipeline_id), Source{SourceKind::User, std::string(user)},
                           /*ts=*/0);
}

}  // namespace qel
