#pragma once
// The judgment of a kernel's current state: eight dimensions of 0 to 1 read
// from the live audit log, the packet and agent tables and, when given, the
// verdicts of a claim verification, folded by a profile's weights into a
// score of 0 to 100 with a grade, the weakest dimension and warnings.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/binding/judgment_profile.h"
#include "engine/claims/claim.h"

namespace qel {

struct JudgmentReport {
  std::string grade;        // "A+", "A", "B", "C", "D" or "F"
  std::string explanation;  // "{score}/100 — weakest: {label} ({value:.0}%)"
  std::vector<std::string> warnings;
  // Both in the order of kJudgmentDimensionNames.
  std::array<double, kJudgmentDimensions> dimensions{};
  std::array<uint32_t, kJudgmentDimensions> weighted{};  // 0 to 20 each
  uint64_t operations_analyzed = 0;  // entries of the live audit log
  uint32_t score = 0;                // 0 to 100

  bool operator==(const JudgmentReport&) const = default;
};

// 90 "A+", 80 "A", 70 "B", 60 "C", 40 "D", below "F"; the scale of judgment
// reports and of reasoning reflection.
const char* judgment_grade(uint32_t score);

// Reads the kernel (which the caller holds) in one pass over its live
// audit log; never fails and changes nothing. `now_ms` is the current
// wall-clock time in milliseconds since the Unix epoch.
JudgmentReport judgment_report(const Kernel& kernel, const VerificationResult* claims,
                               const JudgmentProfile& profile, int64_t now_ms);
// The same at the current wall-clock time.
JudgmentReport judgment_report(const Kernel& kernel, const VerificationResult* claims,
                               const JudgmentProfile& profile);

}  // namespace qel
