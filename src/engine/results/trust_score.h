#pragma once
// The trust score of a kernel: five sub-scores of 0 to 20, read from the
// audit log's running tallies, the packet table and the agent table, added
// up to a total of 0 to 100 with a letter grade. Computing it only reads
// the kernel and never walks the log.
#include <cstdint>
#include <optional>
#include <string>

#include "core/kernel/kernel.h"
#include "engine/claims/claim.h"

namespace qel {

struct TrustBreakdown {
  std::string grade;              // grade of `total`, "N/A" for an empty log
  uint64_t audit_entries = 0;     // entries analysed (the live log's length)
  std::optional<uint32_t> claim_validity;  // set only by a claim adjustment
  uint32_t memory_integrity = 0;
  uint32_t audit_completeness = 0;
  uint32_t authorization_coverage = 0;
  uint32_t decision_provenance = 0;
  uint32_t operational_health = 0;
  uint32_t total = 0;

  bool operator==(const TrustBreakdown&) const = default;
};

// The breakdown of the kernel's current state. The caller holds the kernel.
TrustBreakdown compute_trust(const Kernel& kernel);

// The breakdown of a log with counts `tally` on the kernel's packet and
// agent tables: compute_trust for a snapshot of the log taken just now.
TrustBreakdown trust_from_tally(const AuditTally& tally, const Kernel& kernel);

// "A+" from 95, "A" from 85, "B" from 70, "C" from 50, "D" from 30, else "F".
std::string grade_for_score(uint32_t score);

// 20 * x rounded half away from zero, saturated to 0..UINT32_MAX.
uint32_t scaled_score(double x);

// x rounded half away from zero, saturated to 0..UINT32_MAX (NaN gives 0).
uint32_t round_to_u32(double x);

// The breakdown with the claim adjustment: `claim_validity` is 20 without
// verdicts (total and grade unchanged), else scaled(F / C) for F confirmed
// of C verdicts, and the total shrinks to (0.8 + 0.2 * F / C) of itself.
TrustBreakdown adjust_trust_for_claims(const Kernel& kernel,
                                       const VerificationResult& verification);

}  // namespace qel
