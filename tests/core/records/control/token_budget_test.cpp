/*
 * Checks how a TokenBudget is read from JSON objects and arrays and written back, and how the
 * optional readers treat null. Whole records go through read_ok and to_json, while bad input is
 * matched against exact error messages. The helper run gives the optional readers one common form
 * of outcome, which their tables compare as text.
 */
#include "core/records/control/token_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "control_test_util.h"
#include "core/records/control/optional_values.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;

TEST(TokenBudgetTest, OnlyPidAndCostCenterAreRequired) {
  // The keys arrive in the reverse of the order in which they are written, so the read can't
  // depend on position.
  const TokenBudget b = read_ok<TokenBudget>(R"({"cost_center":"ops","agent_pid":"pid:1"})");
  TokenBudget expected;
  expected.agent_pid = "pid:1";
  expected.cost_center = "ops";
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(b.enforce);
  EXPECT_EQ(to_json(b),
            R"({"agent_pid":"pid:1","daily_limit":0,"hourly_limit":0,"burst_limit":0,)"
            R"("used_today":0,"used_this_hour":0,"cost_center":"ops","reset_at_daily":0,)"
            R"("reset_at_hourly":0,"enforce":true})");
  // The numbers differ from one another, so two swapped fields would break the comparison. The -6
  // shows that a reset time is signed, unlike the limits.
  TokenBudget full{"p", 1, 2, 3, 4, 5, "c", -6, 7, false};
  EXPECT_EQ(read_ok<TokenBudget>(to_json(full)), full);
  EXPECT_EQ(read_ok<TokenBudget>(R"(["p",1,2,3,4,5,"c",-6,7,false])"), full);
}

TEST(TokenBudgetTest, ReadErrors) {
  const std::string len = "expected struct TokenBudget with 10 elements";
  // An empty message means that the read succeeds. In an array the five numbers after the pid may
  // be missing, so ["p"] fails only at the cost center, index 6, and reports length 6 rather than
  // 1. A duplicate key is reported although required keys are missing as well.
  expect_outcomes<TokenBudget>({
      {R"({"agent_pid":"p"})", "missing field `cost_center`"},
      {R"({"cost_center":"c"})", "missing field `agent_pid`"},
      {R"({"daily_limit":1,"daily_limit":1})", "duplicate field `daily_limit`"},
      {R"({"agent_pid":"p","cost_center":"c","reset_at_daily":-1})", ""},
      {R"({"agent_pid":"p","cost_center":"c","daily_limit":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"agent_pid":"p","cost_center":"c","daily_limit":0.5})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"({"agent_pid":"p","cost_center":"c","reset_at_daily":0.5})",
       "invalid type: floating point `0.5`, expected i64"},
      {R"({"agent_pid":"p","cost_center":"c","used_today":null})",
       "invalid type: null, expected u64"},
      {R"({"agent_pid":"p","cost_center":"c","enforce":null})",
       "invalid type: null, expected a boolean"},
      {R"([])", "invalid length 0, " + len},
      {R"(["p"])", "invalid length 6, " + len},
      {R"(["p",1,2,3,4,5])", "invalid length 6, " + len},
      {R"(["p",1,2,3,4,5,"c"])", ""},
      {R"(["p",1,2,3,4,5,"c",1,2,true,0])", "trailing characters"},
  });
}

// Runs `read` over a whole document: the value and "", or no value and the
// error message.
template <class T, class Read>
std::pair<std::optional<T>, std::string> run(Read read, std::string_view json) {
  JsonReader r(json);
  std::optional<T> out;
  // A reader may stop after a valid value, so finish must also accept the rest of the text before
  // the outcome counts as a success.
  if (read(r, out) && r.finish()) return {out, ""};
  return {std::nullopt, r.error().message};
}

TEST(OptionalReadersTest, NullGivesNoValueAndOtherValuesKeepTheirErrors) {
  EXPECT_EQ(run<TokenBudget>(read_optional_token_budget, " null").second, "");
  EXPECT_EQ(run<TokenBudget>(read_optional_token_budget, "nul").second,
            "EOF while parsing a value");
  // With value_or a failed read shows up as an empty cost center instead of an access to an empty
  // optional.
  EXPECT_EQ(run<TokenBudget>(read_optional_token_budget, R"({"agent_pid":"p","cost_center":"c"})")
                .first.value_or(TokenBudget{})
                .cost_center,
            "c");

  struct Case {
    std::string json;
    std::string outcome;
  };
  // A leading n commits the reader to null: "nu" runs out of text, while "nulx" meets a wrong
  // letter.
  const Case strings[] = {
      {"null", ""}, {"\"x\"", ""}, {"nulx", "expected ident"}, {"nu", "EOF while parsing a value"},
      {"5", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : strings)
    EXPECT_EQ((run<std::string>(read_opt_string, c.json).second), c.outcome) << c.json;

  // The first two rows are the lowest i64 and one more than the highest. A whole number written as
  // 1.0 still counts as floating point.
  const Case signed_values[] = {
      {"-9223372036854775808", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"\"1\"", "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : signed_values)
    EXPECT_EQ((run<int64_t>(read_opt_i64, c.json).second), c.outcome) << c.json;
  // The table compares messages only, so the values themselves are checked here.
  EXPECT_EQ(run<int64_t>(read_opt_i64, "-5").first, -5);
  EXPECT_EQ(run<int64_t>(read_opt_i64, "null").first, std::nullopt);

  // An exponent makes a number floating point, so 1e3 is refused and appears in the message as
  // 1000.0.
  const Case unsigned_values[] = {
      {"18446744073709551615", ""},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64"},
  };
  for (const auto& c : unsigned_values)
    EXPECT_EQ((run<uint64_t>(read_opt_u64, c.json).second), c.outcome) << c.json;
}

}  // namespace
}  // namespace qel
