#pragma once
// One pending LLM call in the kernel's scheduling queue.
#include <cstdint>
#include <string>
#include <tuple>

#include "core/enums/agent_enums.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct LlmQueueEntry {
  std::string agent_pid;  // the agent that scheduled the call
  std::string call_id;
  std::string call_tag;   // carried with the call, read by nothing
  uint64_t estimated_tokens = 0;
  double virtual_time = 0.0;
  int64_t enqueued_at = 0;  // ms since the epoch
  AgentPriority priority = AgentPriority::Normal;

  bool operator==(const LlmQueueEntry&) const = default;
};

template <>
struct RecordSchema<LlmQueueEntry> {
  static constexpr std::string_view name = "LlmQueueEntry";
  static const auto& fields() {
    using R = LlmQueueEntry;
    static const auto f = std::make_tuple(
        field("agent_pid", &R::agent_pid),
        field("call_id", &R::call_id),
        field("call_tag", &R::call_tag),
        field("estimated_tokens", &R::estimated_tokens),
        field("virtual_time", &R::virtual_time),
        field("enqueued_at", &R::enqueued_at),
        field("priority", &R::priority));
    return f;
  }
};

}  // namespace qel
