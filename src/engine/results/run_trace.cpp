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
  if (!target) return std::string(description);
  const std::string_view t = *target;
  const bool shortened = t.size() > kSpanTargetBytes;
  const std::string_view head = shortened ? cut_to_bytes(t, 8) : t;
  const std::string_view tail = shortened ? cut_tail_to_bytes(t, 4) : std::string_view();
  std::string name;
  name.reserve(description.size() + 2 + head.size() + (shortened ? 3 + tail.size() : 0));
  name += description;
  name += ": ";
  name += head;
  if (shortened) {
    name += "...";
    name += tail;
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

// The span of `entry`, the `position`-th entry of the log (from 0), made
// in place.
void fill_span(TraceSpan& span, const KernelAuditEntry& entry, const std::string& trace_id,
               uint64_t position) {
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
}

}  // namespace

std::string_view step_status_text(StepStatus status) {
  return kStepStatusTexts[static_cast<std::size_t>(status)];
}

TraceSpan span_from_audit_entry(const KernelAuditEntry& entry, const std::string& trace_id,
                                uint64_t position) {
  TraceSpan span;
  fill_span(span, entry, trace_id, position);
  return span;
}

Trace build_trace(const Kernel& kernel, std::string pipeline, const std::string& pipeline_id,
                  const std::vector<std::string>& actor_labels,
                  const std::vector<std::string>& compliance, uint64_t duration_ms,
                  const TrustBreakdown& trust) {
  const AuditLog& log = kernel.audit_log();
  TraceBuilder builder(std::move(pipeline), pipeline_id, log.size());
  KernelAuditEntry entry;  // read over in turn, keeping its texts' storage
  for (std::size_t i = 0; i < log.size(); ++i) {
    log.read(i, entry);
    builder.add(entry);
  }
  return std::move(builder).finish(actor_labels, compliance, duration_ms, trust);
}

TraceBuilder::TraceBuilder(std::string pipeline, const std::string& pipeline_id,
                           std::size_t entries) {
  trace_.trace_id = pipeline_id;
  trace_.pipeline = std::move(pipeline);
  trace_.spans.reserve(entries);
}

void TraceBuilder::add(const KernelAuditEntry& entry) {
  TraceSpan& span = trace_.spans.emplace_back();
  fill_span(span, entry, trace_.trace_id, trace_.spans.size() - 1);
  if (span.operation == SpanOperation::ExecuteTool) ++trace_.tool_calls;
  if (span.operation == SpanOperation::MemoryWrite || span.operation == SpanOperation::MemoryRead)
    ++trace_.memory_ops;
  switch (entry.outcome) {
    case AuditOutcome::Success: ++allowed_; break;
    case AuditOutcome::Denied: ++denied_; break;
    case AuditOutcome::Skipped:
    case AuditOutcome::Pending: ++pending_; break;
    case AuditOutcome::Failed: break;
  }
}

Trace TraceBuilder::finish(const std::vector<std::string>& actor_labels,
                           const std::vector<std::string>& compliance, uint64_t duration_ms,
                           const TrustBreakdown& trust) && {
  Trace trace = std::move(trace_);
  trace.span_count = trace.spans.size();

  trace.authorization = std::to_string(allowed_) + " authorized, " + std::to_string(denied_) +
                        " denied, " + std::to_string(pending_) + " pending";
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
  trace.status = denied_ > 0 ? StepStatus::Denied : StepStatus::Ok;
  return trace;
}

}  // namespace qel
