#pragma once
// The text packet that runs and raw writes store: a payload {"text": text}
// from `user` in `pipeline_id`, stamped now, with no namespace, session,
// entities or tags (the kernel files it under the writer's namespace).
#include <string_view>

#include "core/records/memory/mem_packet.h"

namespace qel {

MemPacket build_text_packet(std::string_view text, std::string_view user,
                            std::string_view pipeline_id, PacketType packet_type);

}  // namespace qel
