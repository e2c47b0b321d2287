#include "engine/results/pipeline_result.h"

#include "core/text/unicode_text.h"
#include "engine/results/trust_score.h"

namespace qel {
namespace {

// "D DENIED for P — E" and its kin.
std::string entry_line(const KernelAuditEntry& entry, std::string_view verb,
                       std::string_view fallback_error) {
  std::string line(operation_description(entry.operation));
  line += verb;
  line += cut_to_bytes(entry.agent_pid, kLinePidBytes);
  if (!fallback_error.empty()) {
    line += " \u2014 ";
    line += entry.error ? std::string_view(*entry.error) : fallback_error;
  }
  return line;
}

}  // namespace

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
  // One walk of the log feeds the trust score, the trace and the counts.
  const AuditLog& log = kernel.audit_log();
  TrustTally tally;
  TraceBuilder trace(pipeline_name(pipeline_id), pipeline_id, log.size());

  PipelineResult r;
  r.text = std::move(text);
  r.actors = actor_count;
  r.steps = log.size();
  r.duration_ms = duration_ms;
  r.compliance = compliance;
  r.total_packets = kernel.packets().size();
  r.pipeline_id = pipeline_id;

  uint64_t failed = 0;
  r.events.assign(log.size(), ResultEvent{ValueOrigin::Kernel});
  const std::size_t count = log.size();
  KernelAuditEntry entry;  // read over in turn, keeping its texts' storage
  for (std::size_t i = 0; i < count; ++i) {
    log.read(i, entry);
    tally.add(entry);
    trace.add(entry);
    if (entry.vakya_id) ++r.vakya_count;
    switch (entry.outcome) {
      case AuditOutcome::Success:
        ++r.authorized;
        if (entry.operation == KernelOperation::MemWrite) ++r.created;
        if (entry.operation == KernelOperation::MemRead) ++r.recalled;
        if (entry.operation == KernelOperation::AccessGrant) ++r.shared;
        break;
      case AuditOutcome::Denied:
        ++r.denied;
        r.warnings.push_back(entry_line(entry, " DENIED for ", "authorization failed"));
        break;
      case AuditOutcome::Failed:
        ++failed;
        r.errors.push_back(entry_line(entry, " FAILED for ", "operation error"));
        break;
      case AuditOutcome::Skipped:
        ++r.pending_approval;
        r.warnings.push_back(entry_line(entry, " requires approval for ", {}));
        break;
      case AuditOutcome::Pending: break;
    }
  }
  const TrustBreakdown trust = tally.finish(kernel);
  r.trust_grade = trust.grade;
  r.trust = trust.total;
  r.ok = r.denied == 0 && failed == 0;
  if (trust.total <= kLowTrustTotal)
    r.warnings.push_back("Low trust score: " + std::to_string(trust.total) +
                         "/100 \u2014 review kernel integrity");

  std::vector<std::string> labels;
  labels.reserve(actor_count);
  for (uint64_t i = 0; i < actor_count; ++i) labels.push_back("actor_" + std::to_string(i));
  r.trace = std::move(trace).finish(labels, compliance, duration_ms, trust);
  return r;
}

void report_llm_failures(PipelineResult& result, const std::vector<std::string>& failures) {
  if (failures.empty()) return;
  result.ok = false;
  result.errors.insert(result.errors.end(), failures.begin(), failures.end());
  result.trace.status = StepStatus::Error;
}

}  // namespace qel
