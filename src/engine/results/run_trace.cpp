/*
 * Builds a run's trace from a snapshot of the audit log. build_trace takes its counts and
 * sentences from the log's tally and makes one step per actor label, while the spans object keeps
 * the snapshot and builds a span when one is read. Reading from the log and converting a single
 * KernelAuditEntry both gather the entry's fields into a SpanSource and end in fill_span, so one
 * set of rules for ids, names, labels and statuses serves both.
 */
#include "engine/results/run_trace.h"

#include <array>
#include <charconv>

#include "core/text/optional_text.h"
#include "core/text/unicode_text.h"
#include "engine/results/rfc3339_time.h"

namespace qel {
namespace {

// Indexed by the value of StepStatus, so the order must follow the enumeration and a new status
// needs its text here.
constexpr std::array<std::string_view, 5> kStepStatusTexts{"Ok", "Error", "Denied", "Pending",
                                                           "Skipped"};

// Failed turns into Error; the others keep their meaning. The last return is reached only by a
// value outside the listed outcomes.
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

// The prefix alone decides: "ns:a" gives "namespace", and a target with none of the four prefixes
// has no label. The views returned point at string literals, which is why a span can hold its
// label as a view after the target is gone.
std::optional<std::string_view> label_of(std::string_view target) {
  if (target.starts_with("bafy")) return "memory";
  if (target.starts_with("ns:")) return "namespace";
  if (target.starts_with("sess:")) return "session";
  if (target.starts_with("pid:")) return "agent";
  return std::nullopt;
}

// "D: T" with a long target shown as its head, "..." and its tail, written
// over `name`; neither cut splits a character (the head may be shorter
// than 8 bytes, the tail shorter than 4), so the name stays valid text.
void write_span_name(std::string_view description, std::optional<std::string_view> target,
                     std::string& name) {
  // A target of 20 bytes is shown whole. The 22 bytes of "sess:0123456789abcdefg" are over the
  // limit, so a sent message to it is named "Sent message: sess:012...defg".
  name.assign(description);
  if (!target) return;
  const std::string_view t = *target;
  const bool shortened = t.size() > kSpanTargetBytes;
  name += ": ";
  name += shortened ? cut_to_bytes(t, 8) : t;
  if (shortened) {
    name += "...";
    name += cut_tail_to_bytes(t, 4);
  }
}

// "span_0000": the position with at least four digits, written over `id`.
void write_span_id(uint64_t position, std::string& id) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, position);
  (void)ec;
  const std::size_t length = static_cast<std::size_t>(end - digits);
  id.assign("span_");
  // The test keeps the unsigned subtraction from wrapping. Position 7 gives "span_0007", and 12345
  // gives "span_12345", uncut.
  if (length < 4) id.append(4 - length, '0');
  id.append(digits, end);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The fields of an audit entry that its span shows.
struct SpanSource {
  // The texts are views borrowed from the entry or the log, so a SpanSource is meant to live just
  // for the fill_span call that copies them.
  KernelOperation operation;
  AuditOutcome outcome;
  int64_t timestamp;
  std::string_view agent_pid;
  std::optional<std::string_view> target;
  std::optional<std::string_view> merkle_root;
};

// The span of the `position`-th entry of the log (from 0), written over
// `span`, whose texts keep their storage.
void fill_span(TraceSpan& span, const SpanSource& entry, std::string_view trace_id,
               uint64_t position) {
  // TraceSpans::for_each passes the same span again for each entry, so every field has to be set
  // or reset here. One left out would keep the value of the entry before it.
  write_span_id(position, span.span_id);
  span.trace_id.assign(trace_id);
  span.parent_span_id.reset();
  write_span_name(operation_description(entry.operation), entry.target, span.name);
  write_rfc3339_from_millis(entry.timestamp, span.start_time);
  span.end_time.reset();
  span.status = status_of(entry.outcome);
  span.operation = span_operation(entry.operation);
  span.agent_id.assign(entry.agent_pid);
  assign_optional_text(span.cid, entry.target);
  span.cid_label = entry.target ? label_of(*entry.target) : std::nullopt;
  assign_optional_text(span.merkle_root, entry.merkle_root);
}

// Entries of the operations whose spans are of kind `kind`.
uint64_t entries_of_kind(const AuditTally& tally, SpanOperation kind) {
  // Walks the kernel operations rather than the log, so the cost doesn't grow with the run. Two
  // ToolDispatch entries and one McpRegisterBridge entry make 3 of kind ExecuteTool.
  uint64_t n = 0;
  for (std::size_t op = 0; op < kKernelOperationCount; ++op) {
    const auto operation = static_cast<KernelOperation>(op);
    if (span_operation(operation) == kind) n += tally.with_operation(operation);
  }
  return n;
}

}  // namespace

std::string_view step_status_text(StepStatus status) {
  return kStepStatusTexts[static_cast<std::size_t>(status)];
}

TraceSpan span_from_audit_entry(const KernelAuditEntry& entry, const std::string& trace_id,
                                uint64_t position) {
  TraceSpan span;
  // The conditionals turn an owned optional text into an optional view of it without a copy;
  // `entry` outlives the call, so the views hold.
  fill_span(span,
            {entry.operation, entry.outcome, entry.timestamp, entry.agent_pid,
             entry.target ? std::optional<std::string_view>(*entry.target) : std::nullopt,
             entry.merkle_root ? std::optional<std::string_view>(*entry.merkle_root)
                               : std::nullopt},
            trace_id, position);
  return span;
}

TraceSpans::TraceSpans(std::shared_ptr<const AuditLog> entries, std::string trace_id)
    : entries_(std::move(entries)), trace_id_(std::move(trace_id)) {}

TraceSpan TraceSpans::operator[](std::size_t position) const {
  TraceSpan span;
  fill(span, position);
  return span;
}

// The live log keeps no merkle root: the kernel never sets one.
void TraceSpans::fill(TraceSpan& span, std::size_t position) const {
  // There is no check here: the position must be below size(), which is 0 for spans without a
  // snapshot.
  const AuditLog& log = *entries_;
  fill_span(span,
            {log.operation_at(position), log.outcome_at(position), log.timestamp_at(position),
             log.agent_pid_at(position), log.target_at(position), std::nullopt},
            trace_id_, position);
}

Trace build_trace(std::shared_ptr<const AuditLog> entries, std::string pipeline,
                  const std::string& pipeline_id, const std::vector<std::string>& actor_labels,
                  const std::vector<std::string>& compliance, uint64_t duration_ms,
                  const TrustBreakdown& trust) {
  const AuditTally& tally = entries->tally();
  const uint64_t allowed = tally.with_outcome(AuditOutcome::Success);
  const uint64_t denied = tally.with_outcome(AuditOutcome::Denied);
  // Skipped entries are counted as pending, and failed ones appear in none of the three numbers. 5
  // Success, 1 Denied, 2 Skipped, 1 Pending and 1 Failed read "5 authorized, 1 denied, 3 pending".
  const uint64_t pending =
      tally.with_outcome(AuditOutcome::Skipped) + tally.with_outcome(AuditOutcome::Pending);

  Trace trace;
  trace.trace_id = pipeline_id;
  trace.pipeline = std::move(pipeline);
  trace.span_count = entries->size();
  trace.tool_calls = entries_of_kind(tally, SpanOperation::ExecuteTool);
  trace.memory_ops = entries_of_kind(tally, SpanOperation::MemoryWrite) +
                     entries_of_kind(tally, SpanOperation::MemoryRead);
  // Moves the snapshot into the spans, so whatever is read through `entries` has to come before
  // this.
  trace.spans = TraceSpans(std::move(entries), pipeline_id);

  trace.authorization = std::to_string(allowed) + " authorized, " + std::to_string(denied) +
                        " denied, " + std::to_string(pending) + " pending";
  // The "/20" and the "/100" below are fixed text, not taken from the breakdown, so a change of
  // scale has to be made here too.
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
    // Reads the name from the trace because `pipeline` was moved into it above.
    trace.summary = "Pipeline '" + trace.pipeline + "' completed in " +
                    std::to_string(duration_ms) + "ms with trust " + score;
  }

  trace.steps.reserve(actor_labels.size());
  for (const std::string& label : actor_labels) {
    TraceStep& step = trace.steps.emplace_back();
    // The step is already in the vector, so the first one gets 1.
    step.step = trace.steps.size();
    step.agent = label;
    step.action = "Agent '" + label + "' processed input";
    step.authorization = "all allowed";
    // An even share in whole milliseconds, not a measured time: 100 ms over 3 actors gives 33 each
    // and the remainder is dropped. With no actors the loop doesn't run, so there is no division
    // by zero.
    step.duration_ms = duration_ms / actor_labels.size();
  }

  trace.grade = trust.grade;
  trace.compliance = compliance;
  trace.actors = actor_labels.size();
  trace.trust = trust.total;
  trace.duration_ms = duration_ms;
  // One denied entry is enough to mark the whole run Denied.
  trace.status = denied > 0 ? StepStatus::Denied : StepStatus::Ok;
  return trace;
}

}  // namespace qel
