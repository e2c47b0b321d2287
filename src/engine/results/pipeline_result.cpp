/*
 * Turns one snapshot of the audit log into a run's result. build_pipeline_result takes the counts
 * from the snapshot's tally and passes the two line makers on as function pointers, each with the
 * number of lines it will make. The trace gets the snapshot last. report_run_failures works on the
 * finished result and adds failures that are handed to it separately.
 */
#include "engine/results/pipeline_result.h"

#include "core/text/unicode_text.h"
#include "engine/results/trust_score.h"

namespace qel {
namespace {

// "D DENIED for P — E" and its kin, for the entry at `index`.
std::string entry_line(const AuditLog& log, std::size_t index, std::string_view verb,
                       std::string_view fallback_error) {
  std::string line(operation_description(log.operation_at(index)));
  line += verb;
  line += cut_to_bytes(log.agent_pid_at(index), kLinePidBytes);
  // An empty fallback leaves the error part out altogether, even if the entry has an error;
  // skipped entries use this.
  if (!fallback_error.empty()) {
    line += " \u2014 ";
    line += log.error_at(index).value_or(fallback_error);
  }
  return line;
}

// A line for every denied and every skipped entry, in log order.
void make_warning_lines(const AuditLog& log, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    switch (log.outcome_at(i)) {
      case AuditOutcome::Denied:
        out.push_back(entry_line(log, i, " DENIED for ", "authorization failed"));
        break;
      case AuditOutcome::Skipped:
        out.push_back(entry_line(log, i, " requires approval for ", {}));
        break;
      default: break;
    }
  }
}

// A line for every failed entry, in log order.
void make_error_lines(const AuditLog& log, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log.outcome_at(i) == AuditOutcome::Failed)
      out.push_back(entry_line(log, i, " FAILED for ", "operation error"));
}

}  // namespace

// "pipe:daily:7" gives "daily": the first colon is at 4, so the name starts at 5 and ends before
// the colon at 10. "pipe:" gives an empty name.
std::string pipeline_name(const std::string& pipeline_id) {
  const std::size_t colon = pipeline_id.find(':');
  if (colon == std::string::npos) return pipeline_id;
  const std::size_t start = colon + 1;
  const std::size_t end = pipeline_id.find(':', start);
  return pipeline_id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

PipelineResult build_pipeline_result(const Kernel& kernel, std::string text,
                                     const std::string& pipeline_id, uint64_t actor_count,
                                     const std::vector<std::string>& compliance,
                                     uint64_t duration_ms) {
  std::shared_ptr<const AuditLog> entries = kernel.audit_log().snapshot();
  // A reference into the snapshot, so it is valid only while something still holds `entries`.
  const AuditTally& tally = entries->tally();
  const TrustBreakdown trust = trust_from_tally(tally, kernel);

  PipelineResult r;
  r.text = std::move(text);
  r.trust_grade = trust.grade;
  r.actors = actor_count;
  r.steps = entries->size();
  r.duration_ms = duration_ms;
  r.trust = trust.total;
  r.compliance = compliance;
  r.authorized = tally.with_outcome(AuditOutcome::Success);
  r.denied = tally.with_outcome(AuditOutcome::Denied);
  r.pending_approval = tally.with_outcome(AuditOutcome::Skipped);
  r.vakya_count = tally.with_vakya_id();
  r.created = tally.succeeded(KernelOperation::MemWrite);
  r.recalled = tally.succeeded(KernelOperation::MemRead);
  r.shared = tally.succeeded(KernelOperation::AccessGrant);
  r.total_packets = kernel.packets().size();
  r.pipeline_id = pipeline_id;
  const uint64_t failed = tally.with_outcome(AuditOutcome::Failed);
  // Skipped entries do not count against the run: three successes and one skipped entry give ok
  // with one warning.
  r.ok = r.denied == 0 && failed == 0;
  r.events = ResultEvents::from_kernel(entries->size());
  // The count must equal what make_warning_lines pushes, one line for each denied and each skipped
  // entry; change both together.
  r.warnings = ResultLines(entries, &make_warning_lines, r.denied + r.pending_approval);
  // Comes after the assignment above, which would replace a line added earlier. A total of 49 adds
  // the warning, 50 does not.
  if (trust.total <= kLowTrustTotal)
    r.warnings.push_back("Low trust score: " + std::to_string(trust.total) +
                         "/100 \u2014 review kernel integrity");
  r.errors = ResultLines(entries, &make_error_lines, failed);

  std::vector<std::string> labels;
  labels.reserve(actor_count);
  for (uint64_t i = 0; i < actor_count; ++i) labels.push_back("actor_" + std::to_string(i));
  // Moving `entries` is fine only because this is its last use; the line lists above were given
  // theirs already.
  r.trace = build_trace(std::move(entries), pipeline_name(pipeline_id), pipeline_id, labels,
                        compliance, duration_ms, trust);
  return r;
}

void report_run_failures(PipelineResult& result, const std::vector<std::string>& failures) {
  if (failures.empty()) return;
  // Counts and trust score stay as the log gave them, so a result can be not ok with nothing
  // denied or failed in the log.
  result.ok = false;
  for (const std::string& failure : failures) result.errors.push_back(failure);
  result.trace.status = StepStatus::Error;
}

}  // namespace qel
