#pragma once
// The text block that str() and repr() of a run's result show: the outcome
// with the trust score and a badge, the answer (long answers cut), the run's
// counts, compliance marks, verified events, warnings and errors.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/results/pipeline_result.h"

namespace qel {

// "🛡️" for 90 to 100, "🔵" for 70 to 89, "🟡" for 50 to 69, "🔴" otherwise.
std::string_view trust_badge(uint32_t trust);

// Answers longer than this many bytes are shown cut, ending in "…".
inline constexpr std::size_t kDisplayTextBytes = 120;

std::string render_result_display(const PipelineResult& result);

}  // namespace qel
