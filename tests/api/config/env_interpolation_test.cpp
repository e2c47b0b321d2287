#include "api/config/env_interpolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace qel {
namespace {

const std::map<std::string, std::string, std::less<>> kEnv = {
    {"A", "alpha"},          {"B", "${A}"},      {"COLON", "k: v"}, {"EMPTY", ""},
    {"WITH SPACE", "blank"}, {"X:-d", "odd"},    {"DOLLAR", "$"},   {"SELF", "${SELF}${SELF}"},
    {"PING", "${PONG}"},     {"PONG", "${PING}"},
};

std::optional<std::string> fake_env(std::string_view name) {
  auto it = kEnv.find(name);
  if (it == kEnv.end()) return std::nullopt;
  return it->second;
}

struct InterpolationRow {
  const char* name;
  std::string input;
  std::string expected;  // the result, or the error's display text
};

class InterpolationTable : public testing::TestWithParam<InterpolationRow> {};

TEST_P(InterpolationTable, GivesExpectedText) {
  const auto& row = GetParam();
  auto result = interpolate_env_vars(row.input, fake_env);
  const std::string got = result ? result.value() : result.error().display();
  EXPECT_EQ(got, row.expected);
}

const std::string kTip = "\n\n  Tip: copy .env.example to .env and fill in the values";
const std::string kHead = "Missing environment variables referenced in config:\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, InterpolationTable,
    testing::Values(
        InterpolationRow{"no_reference", "a: b", "a: b"},
        InterpolationRow{"value_key_and_comment", "${A}: ${A} # ${A}", "alpha: alpha # alpha"},
        InterpolationRow{"verbatim_value", "k: ${COLON}", "k: k: v"},
        InterpolationRow{"empty_value", "k: '${EMPTY}'", "k: ''"},
        InterpolationRow{"name_with_blank_and_punctuation", "${WITH SPACE} ${X:-d}", "blank odd"},
        InterpolationRow{"no_closing_brace_stays", "a: ${A", "a: ${A"},
        InterpolationRow{"dollar_before_reference", "$${A}", "$alpha"},
        // A value is not scanned, but a later reference to what it brought
        // in replaces that too.
        InterpolationRow{"value_reference_stays_literal", "${B}", "${A}"},
        InterpolationRow{"value_reference_replaced_by_later_one", "${B} ${A}", "alpha alpha"},
        InterpolationRow{"earlier_reference_does_not_reach_later_value", "${A} ${B}",
                         "alpha ${A}"},
        InterpolationRow{"junction_is_replaced_by_later_reference", "${DOLLAR}{A} ${A}",
                         "alpha alpha"},
        InterpolationRow{"self_reference_doubles_per_pass", "${SELF} ${SELF}",
                         "${SELF}${SELF}${SELF}${SELF} ${SELF}${SELF}${SELF}${SELF}"},
        InterpolationRow{"missing_names_once_in_order", "x: ${A1}\ny: ${B1}\n# ${A1}",
                         kHead +
                             "  ${A1} is not set.\n  Fix: export A1=<your-value>\n\n"
                             "  ${B1} is not set.\n  Fix: export B1=<your-value>" +
                             kTip},
        InterpolationRow{"empty_name_is_never_set", "${}",
                         kHead + "  ${} is not set.\n  Fix: export =<your-value>" + kTip},
        InterpolationRow{"set_and_missing_still_fails", "${A} ${NOPE}",
                         kHead + "  ${NOPE} is not set.\n  Fix: export NOPE=<your-value>" + kTip}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterpolationLimits, DoublingCopyStopsAtTheSizeBound) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += "${SELF}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::Parse);
  EXPECT_EQ(result.error().detail(), "configuration larger than 4194304 bytes after interpolation");
}

TEST(InterpolationLimits, RepeatedPassesStopAtTheWorkBound) {
  // Two names that turn into each other: every pass changes the copy, so
  // every pass must scan its whole 1 MiB again.
  std::string input(1 << 20, 'x');
  for (int i = 0; i < 200; ++i) input += "${PING}${PONG}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(), "interpolation work limit exceeded");
}

TEST(InterpolationLimits, UnsetNamesAreReportedBeforeABoundFailure) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += "${SELF}";
  input += "${UNSET_AFTER_BLOWUP}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::MissingEnvVars);
}

TEST(InterpolationLimits, RepeatedReferencesToOneNameStayCheap) {
  std::string input(2 << 20, 'x');
  for (int i = 0; i < 100'000; ++i) input += "${A}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().size(), (2u << 20) + 100'000u * 5u);
}

TEST(ProcessEnvironment, NamesTheCLookupCannotMatchAreUnset) {
  ASSERT_EQ(setenv("QEL_CFG_T1", "one", 1), 0);
  ASSERT_EQ(setenv("QEL_CFG_BAD", "\xff\xfe", 1), 0);
  EXPECT_EQ(process_env_value("QEL_CFG_T1"), "one");
  EXPECT_EQ(process_env_value(std::string_view("QEL_CFG_T1\0x", 12)), std::nullopt);
  EXPECT_EQ(process_env_value("QEL_CFG_T1=one"), std::nullopt);
  EXPECT_EQ(process_env_value(""), std::nullopt);
  EXPECT_EQ(process_env_value("QEL_CFG_BAD"), std::nullopt);  // not UTF-8
  auto result = interpolate_env_vars("k: ${QEL_CFG_T1}");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value(), "k: one");
  unsetenv("QEL_CFG_T1");
  unsetenv("QEL_CFG_BAD");
}

}  // namespace
}  // namespace qel
