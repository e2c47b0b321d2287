#pragma once
// The answer to an admitted bridge tool call: the call's own arguments as
// content, for the caller to carry to the real tool.
//   {"tool_name":"t","content":null,"success":true,"duration_ms":0}
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/json_value.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct ToolCallResult {
  std::string tool_name;
  JsonValue content;  // any JSON value, null included
  bool success = false;
  std::optional<std::string> error;
  uint64_t duration_ms = 0;

  bool operator==(const ToolCallResult&) const = default;
};

template <>
struct RecordSchema<ToolCallResult> {
  static constexpr std::string_view name = "ToolCallResult";
  static const auto& fields() {
    using R = ToolCallResult;
    static const auto f = std::make_tuple(
        field("tool_name", &R::tool_name), field("content", &R::content),
        field("success", &R::success),
        field("error", &R::error).written_when_present(),
        field("duration_ms", &R::duration_ms));
    return f;
  }
};

}  // namespace qel
