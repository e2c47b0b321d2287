/*
 * Checks how a kernel's audit log, packets and agents, plus optional claim verdicts, become eight
 * dimensions from 0 to 1, a score up to 100, a grade and warnings. Each dimension is turned into
 * weighted points under a profile, and the points are summed and capped. The tests set up kernel
 * state through the fixture, some of it by editing agents or committing audit entries directly,
 * and then judge at a time given by the fixture's clock.
 */
#include "engine/binding/judgment_report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "binding_fixture.h"
#include "core/sync/shared_handle_test_access.h"

namespace qel {
namespace {

class JudgmentTest : public BindingFixture {
 protected:
  // Judges at the clock's present reading, so the age of a packet depends on the fixture's clock
  // alone.
  JudgmentReport judge(const VerificationResult* claims = nullptr,
                       const JudgmentProfile& profile = JudgmentProfile{}) {
    return judgment_report(unlocked(handle), claims, profile, clock->wall);
  }
  // Commits an audit entry with the wanted outcome without carrying out an operation, which lets a
  // test place a denial in the log.
  void log(AuditOutcome outcome) {
    Kernel& kernel = unlocked(handle);
    kernel.commit(kernel.prepare_audit(KernelOperation::MemRead, "pid:000001", std::nullopt,
                                       outcome, std::nullopt, std::nullopt, std::nullopt),
                  0);
  }
};

// Builds verdicts in which nothing but the status is filled in.
VerificationResult verdicts(std::vector<ClaimStatus> statuses) {
  VerificationResult v;
  for (ClaimStatus s : statuses) v.verdicts.push_back(ClaimVerdict{{}, {}, s});
  return v;
}

TEST_F(JudgmentTest, FreshKernel) {
  const JudgmentReport r = judge();
  EXPECT_EQ(r.dimensions, (std::array<double, 8>{0.5, 0.0, 0.0, 0.5, 0.5, 0.5, 1.0, 0.3}));
  // With the default profile a dimension of 1.0 earns 20 points: 0.5 gives 10, 0.3 gives 6. The
  // sum 10 + 0 + 0 + 10 + 10 + 10 + 20 + 6 is the score of 66.
  EXPECT_EQ(r.weighted, (std::array<uint32_t, 8>{10, 0, 0, 10, 10, 10, 20, 6}));
  EXPECT_EQ(r.score, 66u);
  EXPECT_EQ(r.grade, "C");
  // The escaped bytes are a dash in UTF-8. Dimensions 1 and 2 are both 0 here, and the first of
  // them is named.
  EXPECT_EQ(r.explanation, "66/100 \xE2\x80\x94 weakest: audit (0%)");
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Only 0 ops (min 1)"});
  EXPECT_EQ(r.operations_analyzed, 0u);
}

TEST_F(JudgmentTest, WritesCoverageAccessAndCredibility) {
  const std::string a = add_active("a", "ns:a");  // two audit entries, no packet yet
  JudgmentReport r = judge();
  EXPECT_EQ(r.dimensions[0], 0.5);  // no packets
  EXPECT_EQ(r.dimensions[1], 1.0);  // 2 * 2 / (1 + 2), capped
  EXPECT_EQ(r.dimensions[2], 0.8);  // fewer than two agents
  EXPECT_EQ(r.dimensions[7], 1.0);  // agent_role given: 0.5 + 0.5 * 1 / 1
  EXPECT_TRUE(r.warnings.empty());

  stored(a, "one");
  stored(a, "two");
  add("b", "ns:b");
  // Without a role the second agent no longer counts as credible, giving 0.5 + 0.5 * 1 / 2 = 0.75
  // below.
  agent("pid:000002").agent_role.reset();
  // Set by hand to make S = 15 in the audit formula, whatever was really written.
  agent(a).total_packets = 15;
  r = judge();
  // Two entries from add_active, one for each of the two writes and one from add.
  EXPECT_EQ(r.operations_analyzed, 5u);
  EXPECT_EQ(r.dimensions[0], 1.0);              // a successful write is logged
  EXPECT_EQ(r.dimensions[1], 0.5);              // 2n / (S + n) = 10 / 20
  EXPECT_EQ(r.dimensions[2], 0.7);              // two agents, nothing denied
  EXPECT_EQ(r.dimensions[5], 1.0);              // written just now
  EXPECT_EQ(r.dimensions[7], 0.75);             // one of two credible
  log(AuditOutcome::Denied);
  EXPECT_EQ(judge().dimensions[2], 1.0);
}

TEST_F(JudgmentTest, PacketsWithoutLogAndFreshnessDecay) {
  const std::string a = add_active("a", "ns:a");
  stored(a, "text");
  const int64_t written = clock->wall;
  const struct {
    int64_t age_ms;
    // The freshness halves every 3600000 ms and does not fall below 0.1: ten half-lives would
    // leave about 0.001. A packet dated after the time of judgment counts as fresh.
    double freshness;
  } cases[] = {{0, 1.0}, {3600000, 0.5}, {7200000, 0.25}, {36000000, 0.1}, {-5000, 1.0}};
  for (const auto& c : cases) {
    const JudgmentReport r =
        judgment_report(unlocked(handle), nullptr, JudgmentProfile{}, written + c.age_ms);
    EXPECT_DOUBLE_EQ(r.dimensions[5], c.freshness) << c.age_ms;
  }
  EXPECT_EQ(judgment_report(unlocked(handle), nullptr, JudgmentProfile{}, written + 36000000)
                .warnings,
            std::vector<std::string>{"Stale data"});

  // The same packet table with an empty live log: integrity 0, freshness 0.5.
  KernelTestAccess::set_audit_cap(unlocked(handle), 0);
  log(AuditOutcome::Success);
  ASSERT_TRUE(unlocked(handle).audit_log().empty());
  const JudgmentReport r = judge();
  EXPECT_EQ(r.dimensions[0], 0.0);
  EXPECT_EQ(r.dimensions[5], 0.5);
}

TEST_F(JudgmentTest, ClaimVerdictsDecideEvidenceCoverageAndContradictions) {
  const VerificationResult none = verdicts({});
  // An empty list of verdicts is judged like no list at all.
  EXPECT_EQ(judge(&none).dimensions, judge().dimensions);

  const VerificationResult rejected = verdicts({ClaimStatus::Rejected, ClaimStatus::Rejected});
  JudgmentReport r = judge(&rejected);
  EXPECT_EQ(r.dimensions[3], 0.0);
  EXPECT_EQ(r.dimensions[4], 0.0);
  EXPECT_EQ(r.dimensions[6], 0.0);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Only 0 ops (min 1)", "Low evidence quality",
                                                  "High contradiction rate"}));
  // Ties name the earliest dimension.
  EXPECT_EQ(r.explanation, std::to_string(r.score) + "/100 \xE2\x80\x94 weakest: audit (0%)");

  const VerificationResult mixed = verdicts(
      {ClaimStatus::Confirmed, ClaimStatus::NeedsReview, ClaimStatus::Rejected,
       ClaimStatus::Confirmed});
  r = judge(&mixed);
  // Of four claims two are confirmed, giving 0.5. One is rejected, giving 0.75 for both of the
  // others; a claim that needs review does not count against those two.
  EXPECT_EQ(r.dimensions[3], 0.5);
  EXPECT_EQ(r.dimensions[4], 0.75);
  EXPECT_EQ(r.dimensions[6], 0.75);
}

TEST_F(JudgmentTest, WeightedPointsCapAtTwentyAndTheScoreAtHundred) {
  const std::string a = add_active("a", "ns:a");
  stored(a, "text");
  add("b", "ns:b");
  log(AuditOutcome::Denied);
  const VerificationResult good = verdicts({ClaimStatus::Confirmed});
  const JudgmentReport r = judge(&good, judgment_profile_named("medical"));
  for (uint32_t w : r.weighted) EXPECT_LE(w, 20u);
  // The points are value * weight / sum of weights * 160, here 1.0 * 1.8 / 10.3 * 160. The cap
  // keeps one heavy weight from dominating the score.
  EXPECT_EQ(r.weighted[3], 20u);  // weight 1.8 of 10.3: 27.96 points, capped
  EXPECT_EQ(r.score, 100u);
  EXPECT_EQ(r.grade, "A+");
}

TEST(JudgmentProfileTest, NamesAreExact) {
  // The financial half-life is 5 minutes, the medical one 24 hours. An unknown name, or one in
  // another case, gives the default profile rather than an error.
  EXPECT_EQ(judgment_profile_named("financial").weights[1], 1.8);
  EXPECT_EQ(judgment_profile_named("financial").decay_half_life_ms, 300000.0);
  EXPECT_EQ(judgment_profile_named("medical").weights[3], 1.8);
  EXPECT_EQ(judgment_profile_named("medical").decay_half_life_ms, 86400000.0);
  for (const char* name : {"default", "Financial", "MEDICAL", "", "other"})
    EXPECT_EQ(judgment_profile_named(name), JudgmentProfile{}) << name;
}

TEST(JudgmentGradeTest, Steps) {
  // Both ends of each grade are listed, so a shifted bound shows up. The lower bound belongs to
  // the grade: 90 is "A+", 89 is "A".
  const struct {
    uint32_t score;
    const char* grade;
  } cases[] = {{100, "A+"}, {90, "A+"}, {89, "A"}, {80, "A"}, {79, "B"}, {70, "B"},
               {69, "C"},   {60, "C"},  {59, "D"}, {40, "D"}, {39, "F"}, {0, "F"}};
  for (const auto& c : cases) EXPECT_STREQ(judgment_grade(c.score), c.grade) << c.score;
}

}  // namespace
}  // namespace qel
