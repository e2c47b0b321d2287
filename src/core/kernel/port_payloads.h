#pragma once
// Payloads of the port operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/enums/port_enums.h"
#include "core/kernel/syscall_payload.h"
#include "core/records/control/port_message.h"
#include "core/records/memory/memory_enums.h"

namespace qel::payload {

struct PortCreate {
  PortType port_type = PortType::MemoryShare;
  PortDirection direction = PortDirection::Send;
  std::vector<PacketType> allowed_packet_types;
  std::vector<std::string> allowed_actions;  // the ceiling for delegations
  uint8_t max_delegation_depth = 3;
  std::optional<int64_t> ttl_ms;  // absent: the port never expires
};

struct PortBind {
  std::string port_id;
  std::string target_pid;
};

struct PortSend {
  std::string port_id;
  PortMessage message;
};

struct PortReceive {
  std::string port_id;
};

struct PortClose {
  std::string port_id;
};

struct PortDelegate {
  std::string port_id;
  std::string target_pid;
  std::vector<std::string> allowed_actions;  // empty: all of the source's
};

}  // namespace qel::payload
