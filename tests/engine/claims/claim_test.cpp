/*
 * Checks how claims, each with a quote and a support word, are judged against a source text. The
 * support word is parsed first, then verify_claims gives a verdict per claim with a status and a
 * reason, and the result derives counts, a validity ratio and warnings from those verdicts. The
 * reason constants are the exact texts expected, so a change of wording in the verifier has to be
 * made here too.
 */
#include "engine/claims/claim.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

constexpr const char* kSource = "Patient reports CHEST PAIN since Monday.";
constexpr const char* kImplied = "support=implied \xE2\x80\x94 requires physician/human confirmation";
constexpr const char* kAbsent = "support=absent \xE2\x80\x94 not documented in source";
constexpr const char* kHallucinated =
    "evidence quote not found in source record (hallucinated evidence)";
constexpr const char* kNoCode = "evidence found but no code mapping in grounding table";

// The support word goes through parse_claim_support, so a table row with an unknown word such as
// "yes" reaches the verifier as Absent. Without a code argument the claim has no code mapping.
Claim claim(std::string quote, std::string_view support,
            std::optional<std::string> code = std::nullopt, std::string item = "Chest pain") {
  Claim c;
  c.item = std::move(item);
  c.category = "conditions";
  c.quote = std::move(quote);
  c.support = parse_claim_support(support);
  c.code = std::move(code);
  return c;
}

// Trimming covers the no-break space (C2 A0) as well as ASCII blanks, but a blank inside the word
// stays and makes it unknown. Unknown and empty words fall back to Absent, the level that gets a
// claim rejected.
TEST(ClaimSupportTest, ParsesLowerCasedTrimmedWords) {
  const struct {
    const char* text;
    ClaimSupport expected;
  } cases[] = {
      {"explicit", ClaimSupport::Explicit},  {"Explicit ", ClaimSupport::Explicit},
      {"\xC2\xA0IMPLIED\t", ClaimSupport::Implied}, {"implied", ClaimSupport::Implied},
      {"absent", ClaimSupport::Absent},      {"yes", ClaimSupport::Absent},
      {"", ClaimSupport::Absent},            {"ex plicit", ClaimSupport::Absent},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_claim_support(c.text), c.expected) << c.text;
}

// Support outranks the quote: an implied claim goes to review though its quote is missing from the
// source, and an absent one is rejected though its quote is there and it has a code. Only explicit
// claims reach the quote check, and only a found quote reaches the code check. A quote that trims
// to nothing counts as not found, although an empty string occurs in every text.
TEST(VerifyClaimsTest, DecidesBySupportThenQuoteThenCode) {
  const struct {
    Claim claim;
    ClaimStatus status;
    std::string reason;
  } cases[] = {
      {claim("  \"chest pain\"  ", "Explicit ", "R07.9"), ClaimStatus::Confirmed,
       "evidence quote found in source, code=R07.9"},
      {claim("  \"chest pain\"  ", "explicit"), ClaimStatus::NeedsReview, kNoCode},
      {claim("not in the source", "implied"), ClaimStatus::NeedsReview, kImplied},
      {claim("chest pain", "absent", "R07.9"), ClaimStatus::Rejected, kAbsent},
      {claim("chest pain", "yes", "R07.9"), ClaimStatus::Rejected, kAbsent},
      {claim("chest pain", "", "R07.9"), ClaimStatus::Rejected, kAbsent},
      {claim("", "explicit", "R07.9"), ClaimStatus::Rejected, kHallucinated},
      {claim(" \t ", "explicit", "R07.9"), ClaimStatus::Rejected, kHallucinated},
      {claim("\"\"\"", "explicit", "R07.9"), ClaimStatus::Rejected, kHallucinated},
      // Only the ends are trimmed: inner white space must match exactly.
      {claim("pain  since", "explicit", "R07.9"), ClaimStatus::Rejected, kHallucinated},
      {claim("broken leg", "explicit", "S82"), ClaimStatus::Rejected, kHallucinated},
  };
  for (const auto& c : cases) {
    const VerificationResult r = verify_claims({c.claim}, kSource, "bafy-source");
    ASSERT_EQ(r.verdicts.size(), 1u);
    EXPECT_EQ(r.verdicts[0].status, c.status) << c.claim.quote;
    EXPECT_EQ(r.verdicts[0].reason, c.reason) << c.claim.quote;
    EXPECT_EQ(r.verdicts[0].claim, c.claim);
    EXPECT_EQ(r.source_cid, "bafy-source");
  }
}

TEST(VerifyClaimsTest, SourceAndQuoteCompareUnderFullLowerCasing) {
  // "ΣΑΣ" lower-cases with a final sigma on both sides.
  const VerificationResult r =
      verify_claims({claim("ΣΑΣ", "explicit", "X")}, "λέει ΣΑΣ.", "c");
  EXPECT_EQ(r.verdicts[0].status, ClaimStatus::Confirmed);
}

// One claim of four is confirmed, so the ratio is 1/4 = 0.25; the claim awaiting review counts in
// the total but not as valid.
TEST(VerifyClaimsTest, CountsRatioAndWarnings) {
  const VerificationResult r = verify_claims(
      {claim("chest pain", "explicit", "R07.9"), claim("chest pain", "implied"),
       claim("x", "explicit", "A", "Fever"), claim("chest pain", "absent", {}, "Diabetes")},
      kSource, "c");
  EXPECT_EQ(r.confirmed_count(), 1u);
  EXPECT_EQ(r.rejected_count(), 2u);
  EXPECT_EQ(r.needs_review_count(), 1u);
  EXPECT_DOUBLE_EQ(r.validity_ratio(), 0.25);
  ASSERT_EQ(r.confirmed().size(), 1u);
  // The lists hold pointers into r.verdicts, not copies, so they must not outlive the result.
  EXPECT_EQ(r.confirmed()[0], &r.verdicts[0]);
  ASSERT_EQ(r.rejected().size(), 2u);
  EXPECT_EQ(r.rejected()[1]->claim.item, "Diabetes");
  // The confirmed claim yields no warning, and the two rejected ones keep the order of their
  // claims.
  EXPECT_EQ(r.warnings(),
            (std::vector<std::string>{
                std::string("needs_review: 'Chest pain' \xE2\x80\x94 ") + kImplied,
                std::string("rejected: 'Fever' \xE2\x80\x94 ") + kHallucinated,
                std::string("rejected: 'Diabetes' \xE2\x80\x94 ") + kAbsent,
            }));
}

// With no claims the ratio would be 0/0; it is defined as 1.0.
TEST(VerifyClaimsTest, NoClaimsGiveFullValidityAndNoWarnings) {
  const VerificationResult r = verify_claims({}, kSource, "c");
  EXPECT_TRUE(r.verdicts.empty());
  EXPECT_DOUBLE_EQ(r.validity_ratio(), 1.0);
  EXPECT_TRUE(r.warnings().empty());
}

TEST(ClaimStatusTest, Names) {
  EXPECT_EQ(claim_status_name(ClaimStatus::Confirmed), "confirmed");
  EXPECT_EQ(claim_status_name(ClaimStatus::Rejected), "rejected");
  EXPECT_EQ(claim_status_name(ClaimStatus::NeedsReview), "needs_review");
}

}  // namespace
}  // namespace qel
