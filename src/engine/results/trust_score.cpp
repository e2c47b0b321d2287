#include "engine/results/trust_score.h"

#include <algorithm>
#include <cmath>

namespace qel {
namespace {

double ratio(uint64_t part, uint64_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

uint32_t round_to_u32(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

uint32_t scaled_score(double x) { return round_to_u32(x * 20.0); }

std::string grade_for_score(uint32_t score) {
  if (score >= 95 && score <= 100) return "A+";
  if (score >= 85 && score <= 94) return "A";
  if (score >= 70 && score <= 84) return "B";
  if (score >= 50 && score <= 69) return "C";
  if (score >= 30 && score <= 49) return "D";
  return "F";
}

TrustBreakdown compute_trust(const Kernel& kernel) {
  TrustBreakdown out;
  const auto& log = kernel.audit_log();
  const uint64_t n = log.size();
  if (n == 0) {
    out.grade = "N/A";
    return out;
  }
  const uint64_t packets = kernel.packets().size();

  uint64_t failed_checks = 0;   // IntegrityCheck entries that did not succeed
  uint64_t backwards = 0;       // entries stamped earlier than their predecessor
  uint64_t with_vakya = 0;
  uint64_t writes = 0;
  uint64_t good_writes = 0;
  uint64_t denied = 0;
  const KernelAuditEntry* previous = nullptr;
  for (const KernelAuditEntry& entry : log) {
    if (entry.operation == KernelOperation::IntegrityCheck &&
        entry.outcome != AuditOutcome::Success)
      ++failed_checks;
    if (previous != nullptr && entry.timestamp < previous->timestamp) ++backwards;
    if (entry.vakya_id) ++with_vakya;
    if (entry.operation == KernelOperation::MemWrite) {
      ++writes;
      if (entry.outcome == AuditOutcome::Success) ++good_writes;
    }
    if (entry.outcome == AuditOutcome::Denied) ++denied;
    previous = &entry;
  }

  out.memory_integrity = packets == 0 || failed_checks == 0
                             ? 20
                             : scaled_score(1.0 - ratio(failed_checks, packets));
  out.audit_completeness =
      scaled_score(1.0 - std::min(ratio(backwards, n), 1.0));
  out.authorization_coverage = scaled_score(ratio(with_vakya, n));
  out.decision_provenance =
      packets == 0 || writes == 0 ? 20 : scaled_score(ratio(good_writes, writes));

  const auto& agents = kernel.agents();
  if (agents.empty()) {
    out.operational_health = 20;
  } else {
    uint64_t live = 0;
    for (const auto& [pid, agent] : agents)
      if (agent.status != AgentStatus::Registered) ++live;
    const double health =
        20.0 * ratio(live, agents.size()) - 5.0 * ratio(denied, n);
    out.operational_health = std::min<uint32_t>(round_to_u32(health), 20);
  }

  out.total = out.memory_integrity + out.audit_completeness +
              out.authorization_coverage + out.decision_provenance +
              out.operational_health;
  out.grade = grade_for_score(out.total);
  out.audit_entries = n;
  return out;
}

TrustBreakdown adjust_trust_for_claims(const Kernel& kernel,
                                       const VerificationResult& verification) {
  TrustBreakdown out = compute_trust(kernel);
  const uint64_t verdicts = verification.verdicts.size();
  if (verdicts == 0) {
    out.claim_validity = 20;
    return out;
  }
  const double share = ratio(verification.confirmed_count(), verdicts);
  out.claim_validity = scaled_score(share);
  out.total = std::min<uint32_t>(round_to_u32((0.8 + 0.2 * share) * out.total), 100);
  out.grade = grade_for_score(out.total);
  return out;
}

}  // namespace qel
