/*
 * Two enumerations with a text table each, read by the lookup templates of enum_table.h. The rows
 * follow the declaration order, so a value's number is also its row.
 */
#pragma once
// The kind and the direction of a port.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

enum class PortType : uint8_t {
  MemoryShare,
  ToolDelegate,
  EventStream,
  RequestResponse,
  Broadcast,
  Pipeline,
};

template <>
struct EnumTraits<PortType> {
  static constexpr std::string_view type_name = "PortType";
  static constexpr std::array<EnumVariant<PortType>, 6> variants{{
      {PortType::MemoryShare, "memory_share", "MemoryShare"},
      {PortType::ToolDelegate, "tool_delegate", "ToolDelegate"},
      {PortType::EventStream, "event_stream", "EventStream"},
      {PortType::RequestResponse, "request_response", "RequestResponse"},
      {PortType::Broadcast, "broadcast", "Broadcast"},
      {PortType::Pipeline, "pipeline", "Pipeline"},
  }};
};

// Plain numbers, not flags: Send is 0, Receive 1 and Bidirectional 2. A bit mask cannot test for a
// direction, so code that accepts Send has to compare for Bidirectional separately.
enum class PortDirection : uint8_t {
  Send,
  Receive,
  Bidirectional,
};

template <>
struct EnumTraits<PortDirection> {
  static constexpr std::string_view type_name = "PortDirection";
  static constexpr std::array<EnumVariant<PortDirection>, 3> variants{{
      {PortDirection::Send, "send", "Send"},
      {PortDirection::Receive, "receive", "Receive"},
      {PortDirection::Bidirectional, "bidirectional", "Bidirectional"},
  }};
};

}  // namespace qel
