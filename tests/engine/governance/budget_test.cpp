/*
 * Checks the arithmetic of budgets, which are kept per agent and resource. A consumption is
 * accepted when the total used stays finite and within the limit, and a refused one changes
 * nothing. A pair without a budget accepts every amount tried here and reads as the largest finite
 * double. The remaining amount is reported as zero whenever the limit gives nothing usable, such
 * as a negative or NaN limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Budget, WithoutABudgetEverythingPassesAndNothingIsStored) {
  AapiEngine engine;
  EXPECT_EQ(engine.check_budget("pid:000001", "tokens"), 1.7976931348623157e308);
  EXPECT_TRUE(engine.consume_budget("pid:000001", "tokens", 1e9));
  // Without a budget even NaN is accepted, whereas a pair that has one refuses it.
  EXPECT_TRUE(engine.consume_budget("pid:000001", "tokens", kNaN));
  EXPECT_EQ(engine.check_budget("pid:000001", "tokens"), 1.7976931348623157e308);
}

TEST(Budget, ConsumptionSequence) {
  struct Step {
    double amount;
    bool accepted;
    double remaining;
  };
  AapiEngine engine;
  engine.create_budget("a", "r", 10.0);
  // Each step builds on the one before. With all 10 used, 0.5 is refused and leaves 0; -2.0 then
  // gives back 2, which the last step uses up.
  for (const Step& s : {Step{4.0, true, 6.0}, Step{6.0, true, 0.0}, Step{0.5, false, 0.0},
                        Step{-2.0, true, 2.0}, Step{2.0, true, 0.0}}) {
    EXPECT_EQ(engine.consume_budget("a", "r", s.amount), s.accepted) << s.amount;
    EXPECT_EQ(engine.check_budget("a", "r"), s.remaining) << s.amount;
  }
  // A new budget of the pair starts unused.
  engine.create_budget("a", "r", 3.0);
  EXPECT_EQ(engine.check_budget("a", "r"), 3.0);
}

TEST(Budget, KeysJoinAgentAndResourceWithAColon) {
  AapiEngine engine;
  engine.create_budget("a:b", "c", 5.0);
  // Both pairs join to "a:b:c", so they share one budget, and what one consumes is missing from
  // the other.
  EXPECT_TRUE(engine.consume_budget("a", "b:c", 5.0));
  EXPECT_EQ(engine.check_budget("a:b", "c"), 0.0);
}

TEST(Budget, NonFiniteAmountsAreRefusedAndLeaveTheBudgetAlone) {
  for (double amount : {kInf, -kInf, kNaN}) {
    AapiEngine engine;
    engine.create_budget("a", "r", 10.0);
    ASSERT_TRUE(engine.consume_budget("a", "r", 3.0));
    EXPECT_FALSE(engine.consume_budget("a", "r", amount)) << amount;
    EXPECT_EQ(engine.check_budget("a", "r"), 7.0) << amount;
  }
  // Finite amounts whose sum leaves the finite range are refused too.
  AapiEngine engine;
  engine.create_budget("a", "r", kInf);
  // With an infinite limit just the sum can fail: 1.5e308 twice exceeds the largest double, about
  // 1.8e308. The refused amount is not added, so returning 1.5e308 later brings the use back to
  // zero.
  ASSERT_TRUE(engine.consume_budget("a", "r", 1.5e308));
  EXPECT_FALSE(engine.consume_budget("a", "r", 1.5e308));
  EXPECT_FALSE(engine.consume_budget("a", "r", -kInf));
  ASSERT_TRUE(engine.consume_budget("a", "r", -1.5e308));
  EXPECT_EQ(engine.check_budget("a", "r"), kInf);
}

TEST(Budget, AnyLimitIsKeptAndRemainingIsNeverNegativeOrNaN) {
  struct Case {
    double limit;
    double remaining;
    bool zero_accepted;  // consuming 0.0
  };
  for (const Case& c : {Case{kInf, kInf, true}, Case{kNaN, 0.0, false}, Case{-0.0, 0.0, true},
                        Case{0.0, 0.0, true}, Case{-5.0, 0.0, false}, Case{-kInf, 0.0, false}}) {
    AapiEngine engine;
    engine.create_budget("a", "r", c.limit);
    const double remaining = engine.check_budget("a", "r");
    EXPECT_EQ(remaining, c.remaining) << c.limit;
    // The sign is tested separately because -0.0 equals 0.0 in the comparison above, and the limit
    // -0.0 must not show through.
    EXPECT_FALSE(std::signbit(remaining)) << c.limit;
    EXPECT_EQ(engine.consume_budget("a", "r", 0.0), c.zero_accepted) << c.limit;
  }
}

}  // namespace
}  // namespace qel
