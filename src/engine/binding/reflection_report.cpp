/*
 * Scores a reasoning chain from 0 to 100 out of four weighted parts: evidence coverage, links
 * between neighbouring steps, completeness and stated confidence. Each part that falls short adds
 * a weakness, some with a suggestion, and the total decides the grade. The kernel has no part in
 * the score; its judgment warnings can only turn on the advice to reconsider.
 */
#include "engine/binding/reflection_report.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/text/unicode_text.h"
#include "engine/binding/judgment_report.h"
#include "engine/results/trust_score.h"

namespace qel {
namespace {

using WordSet = std::unordered_set<std::string_view>;

// The set holds views, not copies, so the thought's text must outlive it. Repeated words collapse
// into one.
WordSet word_set(std::string_view thought) {
  const std::vector<std::string_view> words = split_white_space(thought);
  return WordSet(words.begin(), words.end());
}

// Neighbouring thoughts are linked when they share at least three distinct
// words (case and punctuation kept).
bool linked(const WordSet& a, const WordSet& b) {
  // Walking the smaller set saves lookups. A thought with fewer than three distinct words can
  // never link.
  const WordSet& small = a.size() <= b.size() ? a : b;
  const WordSet& large = a.size() <= b.size() ? b : a;
  int shared = 0;
  for (std::string_view word : small)
    if (large.count(word) != 0 && ++shared >= 3) return true;
  return false;
}

}  // namespace

ReflectionReport grade_reasoning(const Kernel& kernel, const ReasoningChain& chain,
                                 const JudgmentProfile& profile) {
  ReflectionReport report;
  const std::size_t n = chain.steps.size();

  // Without steps the coverage stays 0.0, so an empty chain is also marked for low evidence.
  if (n > 0) {
    const auto with_evidence =
        std::count_if(chain.steps.begin(), chain.steps.end(),
                      [](const ReasoningStep& s) { return !s.evidence_cids.empty(); });
    report.evidence_coverage = static_cast<double>(with_evidence) / static_cast<double>(n);
  }
  if (report.evidence_coverage < 0.5) {
    report.weaknesses.emplace_back("Low evidence coverage");
    report.suggestions.emplace_back("Retrieve more facts");
  }

  // A chain of one step or none has no pair to compare and counts as fully coherent.
  report.coherence = 1.0;
  if (n > 1) {
    std::size_t links = 0;
    WordSet previous = word_set(chain.steps[0].thought);
    for (std::size_t i = 1; i < n; ++i) {
      WordSet current = word_set(chain.steps[i].thought);
      if (linked(previous, current)) ++links;
      previous = std::move(current);
    }
    // There are n - 1 neighbouring pairs: four steps with two links give 2 / 3.
    report.coherence =
        std::min(1.0, static_cast<double>(links) / static_cast<double>(n - 1));
  }
  if (report.coherence < 0.5) report.weaknesses.emplace_back("Steps disconnected");

  if (chain.conclusion) {
    report.completeness = 1.0;
  } else {
    report.completeness = n > 0 ? 0.5 : 0.0;
    report.weaknesses.emplace_back("No conclusion");
    report.suggestions.emplace_back("Add conclusion");
  }

  const double confidence = chain.conclusion ? chain.confidence : 0.0;
  // Coverage 0.5, coherence 1, completeness 1 and confidence 0.8 give 15 + 30 + 20 + 16 = 81. An
  // empty chain still gets 30 for coherence, which is below the limit of 50 for reconsidering.
  const double raw = 30.0 * report.evidence_coverage + 30.0 * report.coherence +
                     20.0 * report.completeness + 20.0 * confidence;
  report.quality_score = round_to_u32(std::min(raw, 100.0));
  report.grade = judgment_grade(report.quality_score);

  const JudgmentReport judgment = judgment_report(kernel, nullptr, profile);
  report.should_reconsider = report.quality_score < 50 || !judgment.warnings.empty();
  return report;
}

}  // namespace qel
