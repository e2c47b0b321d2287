#pragma once
// A tool bridge: a named set of tools that an outside tool server offers
// to agents. The kernel compares only the tool names; everything else of a
// tool spec is stored as given.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct McpToolParameter {
  std::string name;
  std::string param_type;
  std::string description;
  uint64_t position = 0;  // place of the parameter in the call

  bool operator==(const McpToolParameter&) const = default;
};

struct McpToolSpec {
  std::string name;  // compared exactly with the invoked tool name
  std::string description;
  std::vector<McpToolParameter> parameters;
  std::string returns;
  std::string category;

  bool operator==(const McpToolSpec&) const = default;
};

struct McpBridge {
  std::string bridge_id;
  std::string name;
  std::string owner_pid;  // set by the kernel on registration
  std::vector<McpToolSpec> tools;
  int64_t registered_at = 0;  // ms since the epoch, set by the kernel
  bool active = false;

  bool operator==(const McpBridge&) const = default;
};

template <>
struct RecordSchema<McpToolParameter> {
  static constexpr std::string_view name = "McpToolParameter";
  static const auto& fields() {
    using R = McpToolParameter;
    static const auto f = std::make_tuple(
        field("name", &R::name), field("param_type", &R::param_type),
        field("description", &R::description), field("position", &R::position));
    return f;
  }
};

template <>
struct RecordSchema<McpToolSpec> {
  static constexpr std::string_view name = "McpToolSpec";
  static const auto& fields() {
    using R = McpToolSpec;
    static const auto f = std::make_tuple(
        field("name", &R::name), field("description", &R::description),
        field("parameters", &R::parameters).or_default(),
        field("returns", &R::returns), field("category", &R::category));
    return f;
  }
};

template <>
struct RecordSchema<McpBridge> {
  static constexpr std::string_view name = "McpBridge";
  static const auto& fields() {
    using R = McpBridge;
    static const auto f = std::make_tuple(
        field("bridge_id", &R::bridge_id), field("name", &R::name),
        field("owner_pid", &R::owner_pid), field("tools", &R::tools).or_default(),
        field("registered_at", &R::registered_at), field("active", &R::active));
    return f;
  }
};

}  // namespace qel
