#pragma once
// What each kernel operation stands for in a run's report: its description
// (span names, warning and error lines) and the kind of work of its span.
#include <cstdint>
#include <string_view>

#include "core/enums/kernel_operation.h"

namespace qel {

enum class SpanOperation : uint8_t {
  AgentLifecycle,
  MemoryWrite,
  MemoryRead,
  Session,
  SecurityVerify,
  Authorize,
  Internal,
  Handoff,
  ExecuteTool,
  Chat,
};

// "agent.lifecycle", "memory.write", ... as written in span attributes.
std::string_view span_operation_name(SpanOperation operation);

// "Registered agent", "Stored memory", ...
std::string_view operation_description(KernelOperation operation);

SpanOperation span_operation(KernelOperation operation);

}  // namespace qel
