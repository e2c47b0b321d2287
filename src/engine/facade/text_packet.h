#pragma once
// The text packet that runs and raw writes store: a payload {"text": text}
// from `user` in `pipeline_id`, stamped now, with no namespace, session,
// entities or tags (the kernel files it under the writer's namespace).
#include <string>

#include "core/records/memory/mem_packet.h"

namespace qel {

MemPacket build_text_packet(const std::string& text, const std::string& user,
                            const std::string& pipeline_id, PacketType packet_type);

}  // namespace qel
