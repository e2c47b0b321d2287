#pragma once
// The trace of a run, shaped like an OpenTelemetry trace: one span per
// audit entry of the kernel's whole log, one step per actor, the run's
// sentences and counts. Built once per result and never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/results/span_operation.h"
#include "engine/results/trust_score.h"

namespace qel {

enum class StepStatus : uint8_t { Ok, Error, Denied, Pending, Skipped };

// "Ok", "Error", "Denied", "Pending", "Skipped".
std::string_view step_status_text(StepStatus status);

struct TraceStep {
  uint64_t step = 0;  // counted from 1
  std::string agent;  // the actor label
  std::string action;
  std::vector<std::string> tools_used;
  std::string authorization;
  uint64_t memories_used = 0;
  uint64_t duration_ms = 0;
};

struct TraceSpan {
  std::string span_id;  // "span_0000", ...
  std::string trace_id;
  std::optional<std::string> parent_span_id;
  std::string name;
  std::string start_time;  // RFC 3339, or decimal milliseconds out of range
  std::optional<std::string> end_time;
  StepStatus status = StepStatus::Ok;
  SpanOperation operation = SpanOperation::AgentLifecycle;
  std::string agent_id;
  std::optional<std::string> cid;  // the entry's whole target
  std::optional<std::string_view> cid_label;
  std::optional<std::string> merkle_root;
};

struct Trace {
  std::string trace_id;  // the pipeline id
  std::string pipeline;
  std::string summary;
  std::vector<TraceStep> steps;
  std::string grade;
  std::string explanation;
  std::string authorization;
  std::vector<std::string> compliance;
  uint64_t actors = 0;
  uint64_t span_count = 0;
  uint64_t llm_calls = 0;
  uint64_t tool_calls = 0;
  uint64_t memory_ops = 0;
  uint64_t tokens = 0;
  double cost_usd = 0.0;
  uint32_t trust = 0;
  std::vector<TraceSpan> spans;
  uint64_t duration_ms = 0;
  StepStatus status = StepStatus::Ok;
};

// The trace of the kernel's current audit log; the caller holds the kernel.
Trace build_trace(const Kernel& kernel, std::string pipeline, const std::string& pipeline_id,
                  const std::vector<std::string>& actor_labels,
                  const std::vector<std::string>& compliance, uint64_t duration_ms,
                  const TrustBreakdown& trust);

// build_trace in steps, for a caller that walks the audit log for its own
// reasons too: add every entry of the live log in order, then finish.
class TraceBuilder {
 public:
  // Room is made for `entries` spans.
  TraceBuilder(std::string pipeline, const std::string& pipeline_id, std::size_t entries);
  void add(const KernelAuditEntry& entry);
  Trace finish(const std::vector<std::string>& actor_labels,
               const std::vector<std::string>& compliance, uint64_t duration_ms,
               const TrustBreakdown& trust) &&;

 private:
  Trace trace_;
  uint64_t allowed_ = 0;
  uint64_t denied_ = 0;
  uint64_t pending_ = 0;
};

// The span of `entry`, the `position`-th entry of the log (from 0).
TraceSpan span_from_audit_entry(const KernelAuditEntry& entry, const std::string& trace_id,
                                uint64_t position);

// The longest target shown whole in a span name; longer ones show their
// first 8 and last 4 bytes.
inline constexpr std::size_t kSpanTargetBytes = 20;

}  // namespace qel
