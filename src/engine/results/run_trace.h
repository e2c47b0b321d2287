#pragma once
// The trace of a run, shaped like an OpenTelemetry trace: one span per
// audit entry of the kernel's whole log, one step per actor, the run's
// sentences and counts. Built once per result and never changed; its
// sentences and counts come from the log's running tallies, and its spans
// are built when read from a snapshot of the log.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/audit_log.h"
#include "core/kernel/position_iterator.h"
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

// The spans of a trace: one per entry of the snapshot it covers, in log
// order, each built when read, so holding them costs the same whatever the
// log's length.
class TraceSpans {
 public:
  TraceSpans() = default;
  TraceSpans(std::shared_ptr<const AuditLog> entries, std::string trace_id);

  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The span of the entry at `position` (below size()).
  TraceSpan operator[](std::size_t position) const;

  // Hands each span in order to `visit`, built over one span whose texts
  // keep their storage.
  template <class Visit>
  void for_each(Visit&& visit) const {
    TraceSpan span;
    for (std::size_t i = 0; i < size(); ++i) {
      fill(span, i);
      visit(std::as_const(span));
    }
  }

  using iterator = PositionIterator<TraceSpans, TraceSpan, &TraceSpans::operator[]>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  void fill(TraceSpan& span, std::size_t position) const;

  std::shared_ptr<const AuditLog> entries_;
  std::string trace_id_;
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
  TraceSpans spans;
  uint64_t duration_ms = 0;
  StepStatus status = StepStatus::Ok;
};

// The trace of a snapshot of the kernel's audit log, which the trace's
// spans share.
Trace build_trace(std::shared_ptr<const AuditLog> entries, std::string pipeline,
                  const std::string& pipeline_id, const std::vector<std::string>& actor_labels,
                  const std::vector<std::string>& compliance, uint64_t duration_ms,
                  const TrustBreakdown& trust);

// The span of `entry`, the `position`-th entry of the log (from 0).
TraceSpan span_from_audit_entry(const KernelAuditEntry& entry, const std::string& trace_id,
                                uint64_t position);

// The longest target shown whole in a span name; longer ones show their
// first 8 and last 4 bytes.
inline constexpr std::size_t kSpanTargetBytes = 20;

}  // namespace qel
