#pragma once
// Compute accounting: a compute group and one usage record. The kernel
// keeps both only as packet payloads, so they have a JSON writer and a
// conversion to a free-form JSON value (keys then in ascending order);
// floats that are not finite become null.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json_value.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct ComputeCgroup {
  std::string name;
  uint64_t token_quota_daily = 0;
  uint64_t token_quota_hourly = 0;
  double compute_weight = 0.0;
  std::string cost_center;
  std::vector<std::string> children;

  bool operator==(const ComputeCgroup&) const = default;
};

struct ComputeUsageRecord {
  std::string agent_pid;
  std::string cgroup;  // name of the compute group
  std::string model;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  double cost_usd = 0.0;
  uint64_t latency_ms = 0;
  int64_t timestamp = 0;  // ms since the epoch
  std::optional<std::string> cid;

  bool operator==(const ComputeUsageRecord&) const = default;
};

template <>
struct RecordSchema<ComputeCgroup> {
  static constexpr std::string_view name = "ComputeCgroup";
  static const auto& fields() {
    using R = ComputeCgroup;
    static const auto f = std::make_tuple(
        field("name", &R::name),
        field("token_quota_daily", &R::token_quota_daily),
        field("token_quota_hourly", &R::token_quota_hourly),
        field("compute_weight", &R::compute_weight),
        field("cost_center", &R::cost_center),
        field("children", &R::children));
    return f;
  }
};

template <>
struct RecordSchema<ComputeUsageRecord> {
  static constexpr std::string_view name = "ComputeUsageRecord";
  static const auto& fields() {
    using R = ComputeUsageRecord;
    static const auto f = std::make_tuple(
        field("agent_pid", &R::agent_pid), field("cgroup", &R::cgroup),
        field("model", &R::model), field("input_tokens", &R::input_tokens),
        field("output_tokens", &R::output_tokens),
        field("cost_usd", &R::cost_usd), field("latency_ms", &R::latency_ms),
        field("timestamp", &R::timestamp),
        field("cid", &R::cid).written_when_present());
    return f;
  }
};

// The records as free-form JSON objects.
JsonValue to_json_value(const ComputeCgroup& group);
JsonValue to_json_value(const ComputeUsageRecord& usage);

}  // namespace qel
