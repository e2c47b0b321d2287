#pragma once
// The weights of the eight judgment dimensions, the half-life of the
// freshness measure and the fewest audited operations that do not warn.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

inline constexpr std::size_t kJudgmentDimensions = 8;

// The dimensions in their fixed order, by field name and by the label the
// explanation uses.
inline constexpr std::array<std::string_view, kJudgmentDimensions> kJudgmentDimensionNames{
    "cid_integrity",     "audit_coverage",     "access_control",      "evidence_quality",
    "claim_coverage",    "temporal_freshness", "contradiction_score", "source_credibility"};
inline constexpr std::array<std::string_view, kJudgmentDimensions> kJudgmentDimensionLabels{
    "CID integrity", "audit",     "access",         "evidence",
    "coverage",      "freshness", "contradictions", "credibility"};

struct JudgmentProfile {
  // One weight per dimension, in dimension order.
  std::array<double, kJudgmentDimensions> weights{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  double decay_half_life_ms = 3600000.0;  // one hour
  uint64_t min_operations = 1;

  bool operator==(const JudgmentProfile&) const = default;
};

// "financial" and "medical" (exact, case-sensitive); any other name gives
// the default profile.
JudgmentProfile judgment_profile_named(std::string_view name);

}  // namespace qel
