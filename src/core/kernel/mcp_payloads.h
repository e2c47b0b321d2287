#pragma once
// Payloads of the tool-bridge operations.
#include <string>

#include "core/json/json_value.h"
#include "core/kernel/syscall_payload.h"
#include "core/records/services/mcp_bridge.h"

namespace qel::payload {

struct McpRegisterBridge {
  McpBridge bridge;  // owner and registration time are set by the kernel
};

struct McpInvokeTool {
  std::string bridge_id;
  std::string tool_name;
  JsonValue args;
};

struct McpDeregisterBridge {
  std::string bridge_id;
};

}  // namespace qel::payload
