#pragma once
// Payload of ToolDispatch.
#include <string>

#include "core/json/json_value.h"
#include "core/kernel/syscall_payload.h"

namespace qel::payload {

struct ToolDispatch {
  std::string tool_id;
  std::string action;
  JsonValue args;  // handed back as compact JSON when the call is admitted
};

}  // namespace qel::payload
