#pragma once
// The optional attachments of a memory packet: the tool call it records
// (ToolInteraction, with its TokenUsage) and the before-and-after record of
// a changed resource (StateSnapshot). Only the packet's JSON reader fills
// them; they travel with the packet unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_value.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// Before-and-after state of one resource.
struct StateSnapshot {
  std::string resource_id;
  std::string resource_type;
  std::optional<JsonValue> before;  // a JSON null reads as absent
  std::optional<JsonValue> after;
  std::optional<std::string> before_hash;
  std::optional<std::string> after_hash;
  std::optional<JsonValue> delta;
  bool reversible = false;
  std::optional<JsonValue> reversal_instructions;

  bool operator==(const StateSnapshot&) const = default;
};

// Token counts of one tool call; no relation between them is checked.
struct TokenUsage {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t total_tokens = 0;
  std::string model;

  bool operator==(const TokenUsage&) const = default;
};

// One call of a tool.
struct ToolInteraction {
  std::string tool_name;
  std::optional<std::string> tool_version;
  JsonValue request;  // required, yet null is a value
  std::optional<JsonValue> response;
  std::optional<int32_t> status_code;
  std::optional<uint64_t> duration_ms;
  std::optional<TokenUsage> token_usage;
  std::optional<double> cost_usd;
  std::optional<std::string> error;
  bool retried = false;
  uint32_t retry_count = 0;

  bool operator==(const ToolInteraction&) const = default;
};

// ---- field tables -------------------------------------------------------

template <>
struct RecordSchema<StateSnapshot> {
  static constexpr std::string_view name = "StateSnapshot";
  static const auto& fields() {
    using R = StateSnapshot;
    static const auto f = std::make_tuple(
        field("resource_id", &R::resource_id),
        field("resource_type", &R::resource_type),
        field("before", &R::before),
        field("after", &R::after),
        field("before_hash", &R::before_hash),
        field("after_hash", &R::after_hash),
        field("delta", &R::delta),
        field("reversible", &R::reversible).or_default(false),
        field("reversal_instructions", &R::reversal_instructions));
    return f;
  }
};

template <>
struct RecordSchema<TokenUsage> {
  static constexpr std::string_view name = "TokenUsage";
  static const auto& fields() {
    using R = TokenUsage;
    static const auto f = std::make_tuple(
        field("prompt_tokens", &R::prompt_tokens),
        field("completion_tokens", &R::completion_tokens),
        field("total_tokens", &R::total_tokens),
        field("model", &R::model));
    return f;
  }
};

template <>
struct RecordSchema<ToolInteraction> {
  static constexpr std::string_view name = "ToolInteraction";
  static const auto& fields() {
    using R = ToolInteraction;
    static const auto f = std::make_tuple(
        field("tool_name", &R::tool_name),
        field("tool_version", &R::tool_version),
        field("request", &R::request),  // required, null is a value
        field("response", &R::response),
        field("status_code", &R::status_code),
        field("duration_ms", &R::duration_ms),
        field("token_usage", &R::token_usage),
        field("cost_usd", &R::cost_usd),
        field("error", &R::error),
        field("retried", &R::retried).or_default(false),
        field("retry_count", &R::retry_count).or_default(0));
    return f;
  }
};

}  // namespace qel
