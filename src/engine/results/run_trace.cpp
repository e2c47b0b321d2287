#include "engine/results/run_trace.h"

#include <array>
#include <charconv>

#include "core/text/unicode_text.h"
#include "engine/results/rfc3339_time.h"

namespace qel {
namespace {

constexpr std::array<std::string_view, 5> kStepStatusTexts{"Ok", "Error", "Denied", "Pending",
                                                           "Skipped"};

StepStatus status_of(AuditOutcome outcome) {
  switch (outcome) {
    case AuditOutcome::Success: return StepStatus::Ok;
    case AuditOutcome::Denied: return StepStatus::Denied;
    case AuditOutcome::Failed: return StepStatus::Error;
    case AuditOutcome::Skipped: return StepStatus::Skipped;
    case AuditOutcome::Pending: return StepStatus::Pending;
  }
  return StepStatus::Ok;
}

std::optional<std::string_view> label_of(const std::string& target) {
  const std::string_view t = target;
  if (t.starts_with("bafy")) return "memory";
  if (t.starts_with("ns:")) return "namespace";
  if (t.starts_with("sess:")) return "session";
  if (t.starts_with("pid:")) return "agent";
  return std::nullopt;
}

// "D: T" with a long target shown as its head, "..." and its tail; neither
// cut splits a character (the head may be shorter than 8 bytes, the tail
// shorter than 4), so the name stays valid text.
std::string span_name(std::string_view description, const std::optional<std::string>& target) {
  std::string name(description);
  if (!target) return name;
  const std::string_view t = *target;
  name += ": ";
  if (t.size() <= kSpanTargetBytes) {
    name += t;
  } else {
    name += cut_to_bytes(t, 8);
    name += "...";
    name += cut_tail_to_bytes(t, 4);
  }
  return name;
}

std::string span_id(uint64_t position) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position);
  (void)ec;
  const std::size_t length = static_cast<std::size_t>(end - digits);
  std::string id = "span_";
  if (length < 4) id.append(4 - length, '0');
  id.append(digits, end);
  return id;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view step_status_text(StepStatus status) {
  return kStepStatusTexts[static_cast<std::size_t>(status)];
}

TraceSpan span_from_audit_entry(const KernelAuditEntry& entry, const std::string& trace_id,
                                uint64_t position) {
  TraceSpan span;
  span.span_id = span_id(position);
  span.trace_id = trace_id;
  span.name = span_name(operation_description(entry.operation), entry.target);
  span.start_time = rfc3339_from_millis(entry.timestamp);
  span.status = status_of(entry.outcome);
  span.operation = span_operation(entry.operation);
  span.agent_id = entry.agent_pid;
  if (entry.target) {
    span.cid = *entry.target;
    span.cid_label = label_of(*entry.target);
  }
  span.merkle_root = entry.merkle_root;
  return span;
}

Trace build_trace(const Kernel& kernel, std::string pipeline, const std::string& pipeline_id,
                  const std::vector<std::string>& actor_labels,
                  const std::vector<std::string>& compliance, uint64_t duration_ms,
                  const TrustBreakdown& trust) {
  Trace trace;
  trace.trace_id = pipeline_id;
  trace.pipeline = std::move(pipeline);

  const auto& log = kernel.audit_log();
  trace.spans.reserve(log.size());
  uint64_t allowed = 0;
  uint64_t denied = 0;
  uint64_t pending = 0;
  for (const KernelAuditEntry& entry : log) {
    TraceSpan& span = trace.spans.emplace_back(
        span_from_audit_entry(entry, pipeline_id, trace.spans.size()));
    if (span.operation == SpanOperation::ExecuteTool) ++trace.tool_calls;
    if (span.operation == SpanOperation::MemoryWrite ||
        span.operation == SpanOperation::MemoryRead)
      ++trace.memory_ops;
    switch (entry.outcome) {
      case AuditOutcome::Success: ++allowed; break;
      case AuditOutcome::Denied: ++denied; break;
      case AuditOutcome::Skipped:
      case AuditOutcome::Pending: ++pending; break;
      case AuditOutcome::Failed: break;
    }
  }
  trace.span_count = trace.spans.size();

  trace.authorization = std::to_string(allowed) + " authorized, " + std::to_string(denied) +
                        " denied, " + std::to_string(pending) + " pending";
  trace.explanation =
      std::to_string(trust.memory_integrity) + "/20 memory integrity, " +
      std::to_string(trust.audit_completeness) + "/20 audit completeness, " +
      std::to_string(trust.authorization_coverage) + "/20 authorization coverage, " +
      std::to_string(trust.decision_provenance) + "/20 decision provenance, " +
      std::to_string(trust.operational_health) + "/20 operational health";
  const std::string score = std::to_string(trust.total) + "/100 (" + trust.grade + ")";
  if (!actor_labels.empty()) {
    trace.summary = join(actor_labels, " \u2192 ") + " ran in " + std::to_string(duration_ms) +
                    "ms. Trust: " + score + ". " + trace.authorization;
  } else {
    trace.summary = "Pipeline '" + trace.pipeline + "' completed in " +
                    std::to_string(duration_ms) + "ms with trust " + score;
  }

  trace.steps.reserve(actor_labels.size());
  for (const std::string& label : actor_labels) {
    TraceStep& step = trace.steps.emplace_back();
    step.step = trace.steps.size();
    step.agent = label;
    step.action = "Agent '" + label + "' processed input";
    step.authorization = "all allowed";
    step.duration_ms = duration_ms / actor_labels.size();
  }

  trace.grade = trust.grade;
  trace.compliance = compliance;
  trace.actors = actor_labels.size();
  trace.trust = trust.total;
  trace.duration_ms = duration_ms;
  trace.status = denied > 0 ? StepStatus::Denied : StepStatus::Ok;
  return trace;
}

}  // namespace qel
