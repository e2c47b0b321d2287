/*
 * Checks the trust score, which rates a kernel's audit log in five parts of up to 20 points each.
 * The tests fill a kernel with agents and packets through the fixture, or commit audit entries
 * directly, and compare what compute_trust derives from them. adjust_trust_for_claims runs on such
 * kernels with made-up verdicts, while the grade bands and the rounding helper are tested on plain
 * numbers. Adding a started agent puts two entries in the log itself, so the expected shares count
 * those as well.
 */
#include "engine/results/trust_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/results/result_kernel_fixture.h"

namespace qel {
namespace {

class TrustScoreTest : public ::testing::Test, public ResultKernelFixture {
 protected:
  std::string add(bool start) { return add_agent("a", start); }
  // ASSERT_FALSE returns from this helper only: a failed write is reported, but the calling test
  // goes on.
  void write_packets(const std::string& pid, int n) {
    for (int i = 0; i < n; ++i) ASSERT_FALSE(write(pid, std::to_string(i)).empty());
  }
  // Commits the audit entry without running the operation, so a test picks operation and outcome
  // freely. The pid is fixed and need not belong to a registered agent.
  void log(KernelOperation op, AuditOutcome outcome,
           std::optional<std::string> vakya = std::nullopt) {
    kernel.commit(kernel.prepare_audit(op, "pid:000001", std::nullopt, outcome, std::nullopt,
                                       std::nullopt, std::move(vakya)),
                  0);
  }
};

TEST_F(TrustScoreTest, EmptyLogGivesNotApplicableAndZeros) {
  TrustBreakdown expected;
  expected.grade = "N/A";
  EXPECT_EQ(compute_trust(kernel), expected);
}

TEST_F(TrustScoreTest, NoPacketsMeansFullIntegrityAndProvenance) {
  add(true);
  // With packets stored, these two entries would cost integrity and provenance points; with none,
  // both parts stay at 20.
  log(KernelOperation::IntegrityCheck, AuditOutcome::Failed);
  log(KernelOperation::MemWrite, AuditOutcome::Denied);
  const TrustBreakdown t = compute_trust(kernel);
  EXPECT_EQ(t.memory_integrity, 20u);
  EXPECT_EQ(t.decision_provenance, 20u);
  EXPECT_EQ(t.audit_entries, 4u);
  EXPECT_EQ(t.claim_validity, std::nullopt);
}

TEST_F(TrustScoreTest, FailedIntegrityChecksAgainstPackets) {
  struct Case {
    int failed_checks;
    uint32_t integrity;
  };
  // With ten packets each failed check costs 20/10 = 2 points: 5 failures leave 10, and 12 would
  // give -4 but stop at 0.
  const Case cases[] = {{0, 20}, {1, 18}, {5, 10}, {10, 0}, {12, 0}};
  for (const Case& c : cases) {
    // A new kernel for each case keeps the packets and failures of earlier cases out of the share.
    Kernel fresh{clock};
    kernel = std::move(fresh);
    write_packets(add(true), 10);
    for (int i = 0; i < c.failed_checks; ++i)
      log(KernelOperation::IntegrityCheck, AuditOutcome::Failed);
    log(KernelOperation::IntegrityCheck, AuditOutcome::Success);
    EXPECT_EQ(compute_trust(kernel).memory_integrity, c.integrity) << c.failed_checks;
  }
}

TEST_F(TrustScoreTest, BackwardTimestampsVakyaIdsAndWriteOutcomes) {
  // Eight entries, one stamped earlier than the one before it.
  const int64_t stamps[] = {10, 20, 30, 25, 40, 50, 60, 70};
  for (int i = 0; i < 8; ++i) {
    clock->wall = stamps[i];
    const AuditOutcome outcome = i < 3 ? AuditOutcome::Success : AuditOutcome::Failed;
    log(KernelOperation::MemWrite, outcome,
        i % 2 == 0 ? std::optional<std::string>("v") : std::nullopt);
  }
  const TrustBreakdown t = compute_trust(kernel);
  // The share is taken over the 8 entries, not the 7 steps between them: 6/7 would give 17.1 and
  // round to 17.
  EXPECT_EQ(t.audit_completeness, 18u);      // 20 * 7/8 = 17.5, rounded up
  EXPECT_EQ(t.authorization_coverage, 10u);  // 4 of 8 carry a vakya id
  EXPECT_EQ(t.decision_provenance, 20u);     // no packets stored
  EXPECT_EQ(t.operational_health, 20u);      // no agents
  EXPECT_EQ(t.total, 20u + 18u + 10u + 20u + 20u);
  EXPECT_EQ(t.grade, "A");
}

TEST_F(TrustScoreTest, DecisionProvenanceIsTheShareOfSuccessfulWrites) {
  const std::string pid = add(true);
  write_packets(pid, 3);
  log(KernelOperation::MemWrite, AuditOutcome::Denied);
  // 3 of 4 writes succeeded: 15; one denial in 6 entries costs 5/6 of health.
  const TrustBreakdown t = compute_trust(kernel);
  EXPECT_EQ(t.decision_provenance, 15u);
  // The six entries are two for the agent, three writes and the denial, so the penalty is 5 * 1/6
  // = 0.833.
  EXPECT_EQ(t.operational_health, 19u);  // 20 - 0.833 rounds to 19
}

TEST_F(TrustScoreTest, OperationalHealthFromStartedAgentsAndDenials) {
  struct Case {
    int started;
    int registered;
    int denials;
    uint32_t health;
  };
  // Health is 20 times the started share of the agents, less the denial penalty: one started of
  // two gives 10.
  const Case cases[] = {
      {0, 2, 0, 0},
      {2, 0, 0, 20},
      {1, 1, 0, 10},
      {0, 1, 3, 0},  // negative before clamping
  };
  for (const Case& c : cases) {
    Kernel fresh{clock};
    kernel = std::move(fresh);
    for (int i = 0; i < c.started; ++i) add(true);
    for (int i = 0; i < c.registered; ++i) add(false);
    for (int i = 0; i < c.denials; ++i) log(KernelOperation::MemRead, AuditOutcome::Denied);
    EXPECT_EQ(compute_trust(kernel).operational_health, c.health)
        << c.started << "/" << c.registered << "/" << c.denials;
  }
}

TEST(GradeForScoreTest, Boundaries) {
  struct Case {
    uint32_t score;
    const char* grade;
  };
  // Neighbouring scores pin the lower edge of each band. 101 lies above the top band and falls
  // through to F, not A+.
  const Case cases[] = {{100, "A+"}, {95, "A+"}, {94, "A"}, {85, "A"}, {84, "B"},
                        {70, "B"},   {69, "C"},  {50, "C"}, {49, "D"}, {30, "D"},
                        {29, "F"},   {0, "F"},   {101, "F"}};
  for (const Case& c : cases) EXPECT_EQ(grade_for_score(c.score), c.grade) << c.score;
}

// The first `confirmed` verdicts are Confirmed and the rest Rejected; a total of 0 gives an empty
// list.
VerificationResult verdicts_with_confirmed(int confirmed, int total) {
  VerificationResult v;
  for (int i = 0; i < total; ++i)
    v.verdicts.push_back(ClaimVerdict{
        {}, {}, i < confirmed ? ClaimStatus::Confirmed : ClaimStatus::Rejected});
  return v;
}

TEST_F(TrustScoreTest, ClaimAdjustmentShrinksTheTotalByTheUnconfirmedShare) {
  add(true);  // started, no packets, no vakya ids: 20 + 20 + 0 + 20 + 20
  ASSERT_EQ(compute_trust(kernel).total, 80u);
  // The unconfirmed share takes up to a fifth off the total: 3 of 4 gives validity 15 and 80 * (1
  // - 0.2 * 0.25) = 76, none gives 64. An empty list counts as full validity.
  const struct {
    int confirmed, total;
    uint32_t validity, adjusted;
    const char* grade;
  } cases[] = {
      {3, 4, 15, 76, "B"}, {4, 4, 20, 80, "B"}, {0, 4, 0, 64, "C"}, {0, 0, 20, 80, "B"},
  };
  for (const auto& c : cases) {
    const TrustBreakdown t =
        adjust_trust_for_claims(kernel, verdicts_with_confirmed(c.confirmed, c.total));
    EXPECT_EQ(t.claim_validity, c.validity) << c.confirmed << "/" << c.total;
    EXPECT_EQ(t.total, c.adjusted) << c.confirmed << "/" << c.total;
    EXPECT_EQ(t.grade, c.grade) << c.confirmed << "/" << c.total;
    EXPECT_EQ(t.operational_health, 20u);
  }
}

TEST_F(TrustScoreTest, ClaimAdjustmentOnAnEmptyLogKeepsNotApplicable) {
  const TrustBreakdown none = adjust_trust_for_claims(kernel, verdicts_with_confirmed(0, 0));
  EXPECT_EQ(none.grade, "N/A");
  EXPECT_EQ(none.claim_validity, 20u);
  // Once there are verdicts the grade is worked out from the total, 0 here, so N/A gives way to F.
  const TrustBreakdown some = adjust_trust_for_claims(kernel, verdicts_with_confirmed(1, 2));
  EXPECT_EQ(some.total, 0u);
  EXPECT_EQ(some.claim_validity, 10u);
  EXPECT_EQ(some.grade, "F");
}

// 2.5 tells rounding away from zero from rounding to even, which would give 2. The last three
// inputs have no uint32_t value, and converting them with a plain cast would be undefined.
TEST(RoundToU32Test, RoundsHalfAwayAndSaturates) {
  EXPECT_EQ(round_to_u32(2.5), 3u);
  EXPECT_EQ(round_to_u32(2.49), 2u);
  EXPECT_EQ(round_to_u32(-3.0), 0u);
  EXPECT_EQ(round_to_u32(1e20), UINT32_MAX);
  EXPECT_EQ(round_to_u32(std::nan("")), 0u);
}

}  // namespace
}  // namespace qel
