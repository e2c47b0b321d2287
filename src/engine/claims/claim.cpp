/*
 * Checks claims against the text they were drawn from and sums up the verdicts. The support a
 * claim states picks the path: implied goes to review, absent is rejected, and only explicit has
 * its quote searched for in the source. A quote that is found confirms the claim only if it also
 * carries a code. Source and quotes pass through the same comparison_key, so the byte search
 * ignores differences of case. The counts, ratio and warnings are worked out from the verdicts on
 * each call.
 */
#include "engine/claims/claim.h"

#include <algorithm>

#include "core/text/unicode_text.h"

namespace qel {
namespace {

// The escapes are the UTF-8 bytes of a dash. The space after them also ends the last escape, which
// would otherwise take in any hex digit that followed.
constexpr std::string_view kImpliedReason =
    "support=implied \xE2\x80\x94 requires physician/human confirmation";
constexpr std::string_view kAbsentReason =
    "support=absent \xE2\x80\x94 not documented in source";
constexpr std::string_view kNotFoundReason =
    "evidence quote not found in source record (hallucinated evidence)";
constexpr std::string_view kNoCodeReason =
    "evidence found but no code mapping in grounding table";

// The quote as it is searched for: lower-cased (comparison_key), trimmed, then without the
// double quotes at either end. What is left may still be blank, which is no
// quote.
std::string search_quote(std::string_view quote) {
  const std::string lowered = comparison_key(quote);
  // Trimming comes first so that quote marks behind outer white space are reached. White space
  // inside the marks stays and has to match the source.
  std::string_view q = trim_white_space(lowered);
  while (!q.empty() && q.front() == '"') q.remove_prefix(1);
  while (!q.empty() && q.back() == '"') q.remove_suffix(1);
  // The view points into a local string, so the result must be a copy.
  return std::string(q);
}

uint64_t count_status(const std::vector<ClaimVerdict>& verdicts, ClaimStatus status) {
  return static_cast<uint64_t>(std::count_if(
      verdicts.begin(), verdicts.end(),
      [status](const ClaimVerdict& v) { return v.status == status; }));
}

// The pointers lead into the given vector: they hold only while it lives and is not changed or
// reallocated, so a caller must keep the VerificationResult.
std::vector<const ClaimVerdict*> with_status(const std::vector<ClaimVerdict>& verdicts,
                                             ClaimStatus status) {
  std::vector<const ClaimVerdict*> out;
  for (const ClaimVerdict& v : verdicts)
    if (v.status == status) out.push_back(&v);
  return out;
}

}  // namespace

ClaimSupport parse_claim_support(std::string_view text) {
  const std::string lowered = to_lower(text);
  const std::string_view word = trim_white_space(lowered);
  if (word == "explicit") return ClaimSupport::Explicit;
  if (word == "implied") return ClaimSupport::Implied;
  // An unknown word thus ends in a rejected claim, not in an error.
  return ClaimSupport::Absent;
}

std::vector<const ClaimVerdict*> VerificationResult::confirmed() const {
  return with_status(verdicts, ClaimStatus::Confirmed);
}
std::vector<const ClaimVerdict*> VerificationResult::rejected() const {
  return with_status(verdicts, ClaimStatus::Rejected);
}
uint64_t VerificationResult::confirmed_count() const {
  return count_status(verdicts, ClaimStatus::Confirmed);
}
uint64_t VerificationResult::rejected_count() const {
  return count_status(verdicts, ClaimStatus::Rejected);
}
uint64_t VerificationResult::needs_review_count() const {
  return count_status(verdicts, ClaimStatus::NeedsReview);
}

double VerificationResult::validity_ratio() const {
  if (verdicts.empty()) return 1.0;
  // Claims awaiting review lower the ratio just as rejected ones do: two confirmed, one rejected
  // and one for review give 0.5.
  return static_cast<double>(confirmed_count()) / static_cast<double>(verdicts.size());
}

std::vector<std::string> VerificationResult::warnings() const {
  std::vector<std::string> out;
  for (const ClaimVerdict& v : verdicts) {
    if (v.status == ClaimStatus::Confirmed) continue;
    std::string line(claim_status_name(v.status));
    line += ": '";
    line += v.claim.item;
    line += "' \xE2\x80\x94 ";
    line += v.reason;
    out.push_back(std::move(line));
  }
  return out;
}

VerificationResult verify_claims(const std::vector<Claim>& claims,
                                 std::string_view source_text, std::string source_cid) {
  const std::string source = comparison_key(source_text);
  VerificationResult result;
  result.source_cid = std::move(source_cid);
  result.verdicts.reserve(claims.size());
  for (const Claim& claim : claims) {
    // Starts out Rejected, so the branches that reject set only the reason.
    ClaimVerdict verdict{claim, {}, ClaimStatus::Rejected};
    switch (claim.support) {
      case ClaimSupport::Implied:
        // The quote is not looked at here, so even one that stands in the source does not confirm
        // an implied claim.
        verdict.status = ClaimStatus::NeedsReview;
        verdict.reason = kImpliedReason;
        break;
      case ClaimSupport::Absent:
        verdict.reason = kAbsentReason;
        break;
      case ClaimSupport::Explicit: {
        const std::string quote = search_quote(claim.quote);
        // The blank test is needed because an empty text is found in every source: a quote of just
        // two quote marks shrinks to nothing and would otherwise pass. The search knows no word
        // borders, so "art" is found in "heart".
        if (is_blank(quote) || !contains_bytes(source, quote)) {
          verdict.reason = kNotFoundReason;
        } else if (!claim.code) {
          // Only the presence of a code is checked, not its value.
          verdict.status = ClaimStatus::NeedsReview;
          verdict.reason = kNoCodeReason;
        } else {
          verdict.status = ClaimStatus::Confirmed;
          verdict.reason = "evidence quote found in source, code=" + *claim.code;
        }
        break;
      }
    }
    result.verdicts.push_back(std::move(verdict));
  }
  return result;
}

}  // namespace qel
