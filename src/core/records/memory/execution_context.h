#pragma once
// The working state of one agent inside the kernel; snapshots of it are
// addressed by the content identifier of their CBOR form. It has no JSON
// form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/memory_enums.h"
#include "core/records/memory/session_envelope.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct ExecutionContext {
  std::string agent_pid;
  std::string session_id;
  std::string pipeline_id;
  uint64_t step_counter = 0;
  std::optional<PacketType> current_step_type;
  std::vector<std::string> pending_tool_calls;
  std::vector<Cid> context_window;  // oldest first
  uint64_t context_tokens = 0;
  uint64_t context_max_tokens = 0;
  std::vector<Cid> reasoning_chain;
  int64_t snapshot_at = 0;
  std::optional<Cid> snapshot_cid;  // absent while the identifier is computed
  bool restored = false;
  uint32_t suspend_count = 0;
  std::optional<SessionEnvelope> session_snapshot;

  bool operator==(const ExecutionContext&) const = default;
};

// ---- field table --------------------------------------------------------
// Drives the CBOR form and the debug text; the record has no JSON form.

template <>
struct RecordSchema<ExecutionContext> {
  static constexpr std::string_view name = "ExecutionContext";
  static const auto& fields() {
    using R = ExecutionContext;
    static const auto f = std::make_tuple(
        field("agent_pid", &R::agent_pid),
        field("session_id", &R::session_id),
        field("pipeline_id", &R::pipeline_id),
        field("step_counter", &R::step_counter),
        field("current_step_type", &R::current_step_type),
        field("pending_tool_calls", &R::pending_tool_calls),
        field("context_window", &R::context_window),
        field("context_tokens", &R::context_tokens),
        field("context_max_tokens", &R::context_max_tokens),
        field("reasoning_chain", &R::reasoning_chain),
        field("snapshot_at", &R::snapshot_at),
        field("snapshot_cid", &R::snapshot_cid),
        field("restored", &R::restored),
        field("suspend_count", &R::suspend_count),
        field("session_snapshot", &R::session_snapshot));
    return f;
  }
};

// No JSON form: declared and never defined, so to_json / from_json on a
// context do not compile.
template <>
struct JsonCodec<ExecutionContext>;

}  // namespace qel
