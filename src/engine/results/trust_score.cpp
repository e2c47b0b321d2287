/*
 * Scores a kernel by turning pairs of counts into ratios, scaling them to 20 and rounding, with a
 * full 20 where a sub-score has no packets, writes or agents to measure. trust_from_tally does
 * this work; compute_trust feeds it the live log's own tally, and adjust_trust_for_claims starts
 * from that result and scales its total by the share of confirmed claims. The callers of ratio
 * rule out a zero denominator first.
 */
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
  // Negated so that NaN, which fails every comparison, leaves here too: converting NaN or an
  // out-of-range double to uint32_t is undefined.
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

TrustBreakdown trust_from_tally(const AuditTally& tally, const Kernel& kernel) {
  TrustBreakdown out;
  const uint64_t n = tally.entries();
  // Leaves before anything is divided by `n`; every sub-score and the total stay 0.
  if (n == 0) {
    out.grade = "N/A";
    return out;
  }
  const uint64_t packets = kernel.packets().size();
  const uint64_t failed_checks = tally.with_operation(KernelOperation::IntegrityCheck) -
                                 tally.succeeded(KernelOperation::IntegrityCheck);
  const uint64_t writes = tally.with_operation(KernelOperation::MemWrite);
  const uint64_t denied = tally.with_outcome(AuditOutcome::Denied);

  // One failed check on 5 packets gives 0.8 * 20 = 16; more failures than packets make the value
  // negative, which saturates to 0.
  out.memory_integrity = packets == 0 || failed_checks == 0
                             ? 20
                             : scaled_score(1.0 - ratio(failed_checks, packets));
  out.audit_completeness =
      scaled_score(1.0 - std::min(ratio(tally.stamped_backwards(), n), 1.0));
  out.authorization_coverage = scaled_score(ratio(tally.with_vakya_id(), n));
  out.decision_provenance =
      packets == 0 || writes == 0
          ? 20
          : scaled_score(ratio(tally.succeeded(KernelOperation::MemWrite), writes));

  const auto& agents = kernel.agents();
  if (agents.empty()) {
    out.operational_health = 20;
  } else {
    uint64_t live = 0;
    for (const auto& [pid, agent] : agents)
      if (agent.status != AgentStatus::Registered) ++live;
    // With 3 of 4 agents live and 10 of 100 entries denied this is 15 - 0.5 = 14.5, rounded to 15.
    const double health = 20.0 * ratio(live, agents.size()) - 5.0 * ratio(denied, n);
    out.operational_health = std::min<uint32_t>(round_to_u32(health), 20);
  }

  out.total = out.memory_integrity + out.audit_completeness + out.authorization_coverage +
              out.decision_provenance + out.operational_health;
  out.grade = grade_for_score(out.total);
  out.audit_entries = n;
  return out;
}

TrustBreakdown compute_trust(const Kernel& kernel) {
  return trust_from_tally(kernel.audit_log().tally(), kernel);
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
  // Claim validity is not added as a sixth sub-score but scales the total: 1 of 2 confirmed turns
  // 90 into 0.9 * 90 = 81, an A into a B.
  out.total = std::min<uint32_t>(round_to_u32((0.8 + 0.2 * share) * out.total), 100);
  out.grade = grade_for_score(out.total);
  return out;
}

}  // namespace qel
