#pragma once
// The text packet that runs and raw writes store: a payload {"text": text}
// from `user` in `pipeline_id`, with no namespace, session, entities or tags
// (the kernel files it under the writer's namespace). Its timestamp is left
// at 0: every caller sends the packet in a MemWrite, and the kernel stamps
// it with its own clock as it stores it.
#include <string_view>

#include "core/records/memory/mem_packet.h"

namespace qel {

MemPacket build_text_packet(std::string_view text, std::string_view user,
                            std::string_view pipeline_id, PacketType packet_type);

}  // namespace qel
