#pragma once
// One tool an agent may call, with the actions it may take and its settings.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records/control/rate_limit.h"
#include "core/schema/record_schema.h"

namespace qel {

struct ToolBinding {
  // A tool id, or a prefix followed by "*" covering every id it begins.
  std::string tool_id;
  std::string namespace_path;
  std::vector<std::string> allowed_actions;  // empty admits every action
  std::vector<std::string> allowed_resources;
  std::optional<RateLimit> rate_limit;
  std::string data_classification;
  bool requires_approval = false;

  bool operator==(const ToolBinding&) const = default;
};

template <>
struct RecordSchema<ToolBinding> {
  static constexpr std::string_view name = "ToolBinding";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("tool_id", &ToolBinding::tool_id),
        field("namespace_path", &ToolBinding::namespace_path),
        field("allowed_actions", &ToolBinding::allowed_actions).or_default(),
        field("allowed_resources", &ToolBinding::allowed_resources).or_default(),
        field("rate_limit", &ToolBinding::rate_limit).written_when_present(),
        field("data_classification", &ToolBinding::data_classification).or_default(),
        field("requires_approval", &ToolBinding::requires_approval).or_default());
    return f;
  }
};

}  // namespace qel
