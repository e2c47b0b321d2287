/*
 * Describes a port as plain data and maps it to JSON through one field table. The owner and the
 * bound agents are kept as id strings, so a port holds no reference to the agents themselves.
 * Expiry and closing are separate state: nothing here sets closed when expires_at passes.
 */
#pragma once
// An inter-agent port: a message channel owned by one agent.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/enums/port_enums.h"
#include "core/records/memory/memory_enums.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct Port {
  std::string port_id;
  PortType port_type = PortType::MemoryShare;
  std::string owner_pid;
  std::vector<std::string> bound_pids;
  PortDirection direction = PortDirection::Send;
  bool buffered = false;
  // This default appears again as the fallback in the table, as does the 3 of
  // max_delegation_depth. Change both places together, or a port built in code and one read from
  // JSON may differ.
  uint32_t max_buffer_size = 256;
  std::vector<PacketType> allowed_packet_types;
  std::vector<std::string> allowed_actions;
  uint8_t max_delegation_depth = 3;
  int64_t created_at = 0;                // ms since the epoch
  std::optional<int64_t> expires_at;     // absent: never expires
  bool closed = false;

  bool operator==(const Port&) const = default;
};

template <>
struct RecordSchema<Port> {
  static constexpr std::string_view name = "Port";
  static const auto& fields() {
    // The identity fields, port_type, direction and created_at have no fallback. The member
    // initializers of port_type and direction therefore serve ports built in code.
    static const auto f = std::make_tuple(
        field("port_id", &Port::port_id),
        field("port_type", &Port::port_type),
        field("owner_pid", &Port::owner_pid),
        field("bound_pids", &Port::bound_pids).or_default(),
        field("direction", &Port::direction),
        field("buffered", &Port::buffered).or_default(false),
        field("max_buffer_size", &Port::max_buffer_size).or_default(256),
        field("allowed_packet_types", &Port::allowed_packet_types).or_default(),
        field("allowed_actions", &Port::allowed_actions).or_default(),
        field("max_delegation_depth", &Port::max_delegation_depth).or_default(3),
        field("created_at", &Port::created_at),
        field("expires_at", &Port::expires_at).written_when_present(),
        field("closed", &Port::closed).or_default(false));
    return f;
  }
};

}  // namespace qel
