/*
 * Scores a kernel from its live audit log, its packet and agent tables and optional claim
 * verdicts. One pass over the log gathers a few facts; the eight dimensions start at fixed values
 * and are replaced only where there is data to measure. The profile's weights then turn them into
 * points, which give the score and grade, while the weakest dimension and the warnings are taken
 * from the unweighted values.
 */
#include "engine/binding/judgment_report.h"

#include <algorithm>
#include <cmath>

#include "core/kernel/kernel_clock.h"
#include "core/kernel/number_text.h"
#include "core/kernel/saturating.h"
#include "engine/results/trust_score.h"

namespace qel {
namespace {

// These index the dimensions, the weights and the label array alike, so their order must match
// kJudgmentDimensionNames.
enum Dimension : std::size_t {
  kCidIntegrity,
  kAuditCoverage,
  kAccessControl,
  kEvidenceQuality,
  kClaimCoverage,
  kTemporalFreshness,
  kContradictionScore,
  kSourceCredibility,
};

constexpr double kLn2 = 0.6931471805599453;

// What one pass over the live audit log tells.
struct LogFacts {
  uint64_t entries = 0;
  bool any_good_write = false;
  int64_t last_good_write = 0;  // largest timestamp of a successful write
  bool any_denied = false;
};

LogFacts read_log(const Kernel& kernel) {
  LogFacts facts;
  const AuditLog& log = kernel.audit_log();
  for (std::size_t i = 0; i < log.size(); ++i) {
    ++facts.entries;
    const AuditOutcome outcome = log.outcome_at(i);
    if (outcome == AuditOutcome::Denied) {
      facts.any_denied = true;
    } else if (outcome == AuditOutcome::Success &&
               log.operation_at(i) == KernelOperation::MemWrite) {
      const int64_t timestamp = log.timestamp_at(i);
      // The first successful write is taken as it stands; comparing it with the initial 0 would
      // lose a negative timestamp.
      facts.last_good_write =
          facts.any_good_write ? std::max(facts.last_good_write, timestamp) : timestamp;
      facts.any_good_write = true;
    }
  }
  return facts;
}

double ratio(uint64_t part, uint64_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

const char* judgment_grade(uint32_t score) {
  if (score >= 90) return "A+";
  if (score >= 80) return "A";
  if (score >= 70) return "B";
  if (score >= 60) return "C";
  if (score >= 40) return "D";
  return "F";
}

JudgmentReport judgment_report(const Kernel& kernel, const VerificationResult* claims,
                               const JudgmentProfile& profile, int64_t now_ms) {
  const LogFacts log = read_log(kernel);
  const uint64_t n = log.entries;
  const uint64_t packets = kernel.packets().size();
  const auto& agents = kernel.agents();

  JudgmentReport report;
  auto& d = report.dimensions;
  // The values, in Dimension order, that stay when there is nothing to measure.
  d = {0.5, 0.0, 0.0, 0.5, 0.5, 0.5, 1.0, 0.3};

  if (packets > 0) d[kCidIntegrity] = n > 0 && log.any_good_write ? 1.0 : 0.0;
  if (n > 0) {
    uint64_t written = 0;
    for (const auto& [pid, agent] : agents)
      written = saturating_add(written, agent.total_packets);
    const double s = written == 0 ? 1.0 : static_cast<double>(written);
    const double nd = static_cast<double>(n);
    // Ten log entries against 30 packets written give 20 / 40 = 0.5; from as many entries as
    // packets on, the result is 1.
    d[kAuditCoverage] = std::min(1.0, 2.0 * nd / (s + nd));
    d[kAccessControl] = agents.size() < 2 ? 0.8 : (log.any_denied ? 1.0 : 0.7);
  }
  if (claims != nullptr && !claims->verdicts.empty()) {
    const uint64_t k = claims->verdicts.size();
    const uint64_t confirmed = claims->confirmed_count();
    d[kEvidenceQuality] = ratio(confirmed, k);
    d[kClaimCoverage] = ratio(confirmed + claims->needs_review_count(), k);
    d[kContradictionScore] = std::max(0.0, 1.0 - ratio(claims->rejected_count(), k));
  }
  if (packets > 0 && n > 0 && log.any_good_write && log.last_good_write > 0) {
    // A write stamped later than now counts as age 0. One half-life gives 0.5, and the floor of
    // 0.1 is reached after about 3.3.
    const double age =
        static_cast<double>(std::max<int64_t>(0, saturating_diff(now_ms, log.last_good_write)));
    d[kTemporalFreshness] =
        std::max(0.1, std::exp(-(age / profile.decay_half_life_ms) * kLn2));
  }
  if (!agents.empty()) {
    // Two credible agents of four give 0.75; with agents present the value never falls below 0.5.
    uint64_t credible = 0;
    for (const auto& [pid, agent] : agents)
      if (agent.agent_role || agent.role != AgentRole::Writer) ++credible;
    d[kSourceCredibility] = std::min(1.0, 0.5 + 0.5 * ratio(credible, agents.size()));
  }

  double total_weight = 0.0;
  for (double w : profile.weights) total_weight += w;
  double points = 0.0;
  for (std::size_t i = 0; i < kJudgmentDimensions; ++i) {
    // With the "financial" weights, which sum to 10, a full audit dimension gives 1.8 * 20 / 10 *
    // 8 = 28.8 points. The weighted entry is cut to 20 but the sum keeps 28.8, so the score need
    // not equal the sum of the weighted entries.
    const double p = ((d[i] * profile.weights[i]) * 20.0) / total_weight * 8.0;
    report.weighted[i] = std::min<uint32_t>(20, round_to_u32(p));
    points += p;
  }
  report.score = std::min<uint32_t>(100, round_to_u32(points));
  report.grade = judgment_grade(report.score);
  report.operations_analyzed = n;

  // On a tie the earlier dimension is named.
  std::size_t weakest = 0;
  for (std::size_t i = 1; i < kJudgmentDimensions; ++i)
    if (d[i] < d[weakest]) weakest = i;
  report.explanation = std::to_string(report.score) + "/100 \xE2\x80\x94 weakest: " +
                       std::string(kJudgmentDimensionLabels[weakest]) + " (" +
                       fixed_decimal(d[weakest] * 100.0, 0) + "%)";

  if (n < profile.min_operations)
    report.warnings.push_back("Only " + std::to_string(n) + " ops (min " +
                              std::to_string(profile.min_operations) + ")");
  // Without verdicts the evidence value stays 0.5 and the contradiction value 1.0, so neither
  // warns.
  if (d[kEvidenceQuality] < 0.3) report.warnings.emplace_back("Low evidence quality");
  if (d[kTemporalFreshness] < 0.3) report.warnings.emplace_back("Stale data");
  if (d[kContradictionScore] < 0.5) report.warnings.emplace_back("High contradiction rate");
  return report;
}

JudgmentReport judgment_report(const Kernel& kernel, const VerificationResult* claims,
                               const JudgmentProfile& profile) {
  return judgment_report(kernel, claims, profile, now_millis());
}

}  // namespace qel
