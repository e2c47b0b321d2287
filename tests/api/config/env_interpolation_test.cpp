/*
 * Checks how ${NAME} references in configuration text are replaced by environment values, and what
 * is reported when that cannot be done. The table rows and the limit tests look names up in
 * fake_env, a fixed map, so they do not depend on the machine; the last test sets real variables
 * and reads them through process_env_value. The expected texts follow from one rule: references
 * are taken in order, and each replaces its name throughout the current copy, including text an
 * earlier value brought in.
 */
#include "api/config/env_interpolation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace qel {
namespace {

// The transparent comparator lets find take a string_view without building a string. SELF doubles
// itself on each replacement, and PING and PONG turn into each other at equal length; the limit
// tests rely on both.
const std::map<std::string, std::string, std::less<>> kEnv = {
    {"A", "alpha"},          {"B", "${A}"},      {"COLON", "k: v"}, {"EMPTY", ""},
    {"WITH SPACE", "blank"}, {"X:-d", "odd"},    {"DOLLAR", "$"},   {"SELF", "${SELF}${SELF}"},
    {"PING", "${PONG}"},     {"PONG", "${PING}"},
};

// Names whose variables are set but not valid UTF-8.
const std::set<std::string, std::less<>> kNotUtf8 = {"BAD_UTF8", "BAD UTF8"};

EnvironmentValue fake_env(std::string_view name) {
  if (kNotUtf8.contains(name)) return EnvironmentValue::not_utf8();
  auto it = kEnv.find(name);
  // A name absent from the map gives a default EnvironmentValue, meaning unset. EMPTY is found and
  // gives a set but empty value, so it is not reported as missing.
  if (it == kEnv.end()) return {};
  return EnvironmentValue(it->second);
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
const std::string kOddFix =
    "  Fix: close the reference with \"}\" right after a name of ASCII letters, digits and "
    "\"_\" (there is no default syntax)";
const std::string kLineBreak = "a line break";
const std::string kOther = "a character other than ASCII letters, digits and \"_\"";

// The entry of an unset reference whose name is not a variable name.
std::string odd(int line, int column, const std::string& holds) {
  return "  ${...} at line " + std::to_string(line) + " column " + std::to_string(column) +
         " is not set: its name holds " + holds + ", so it is no variable name.\n" + kOddFix;
}

// In ${B} ${A} the first step gives ${A} ${A} and the second gives alpha alpha, while ${A} ${B}
// ends as alpha ${A} because A had its turn before B brought it in. Two SELF references mean two
// doublings, so each side grows from one to two to four. In the column_counts_characters row five
// characters precede the reference, though they take seven bytes, hence column 6.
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
                         kHead + "  ${NOPE} is not set.\n  Fix: export NOPE=<your-value>" + kTip},
        // A name a shell could not export shows nothing of itself: it may be
        // a shell default, or the rest of the document after a "${" that
        // was never closed.
        InterpolationRow{"shell_default_is_not_shown", "k: 1\napi_key: ${OPENAI_KEY:-sk-live-9f3}",
                         kHead + odd(2, 10, kOther) + kTip},
        InterpolationRow{"unclosed_reference_runs_to_a_later_brace",
                         "endpoint: https://h/${PREFIX\napi_key: sk-live-9f3\nmodel: {a: b}",
                         kHead + odd(1, 21, kLineBreak) + kTip},
        InterpolationRow{"carriage_return_is_a_line_break", "a: ${X\rsk-live-9f3}",
                         kHead + odd(1, 4, kLineBreak) + kTip},
        // Columns count characters; "\r\n" ends one line; an opening byte
        // order mark takes no column.
        InterpolationRow{"column_counts_characters", "\xc3\xa9t\xc3\xa9: ${X Y}",
                         kHead + odd(1, 6, kOther) + kTip},
        InterpolationRow{"crlf_is_one_line_break", "a: 1\r\nb: ${X Y}",
                         kHead + odd(2, 4, kOther) + kTip},
        InterpolationRow{"byte_order_mark_takes_no_column", "\xEF\xBB\xBF${X Y}",
                         kHead + odd(1, 1, kOther) + kTip},
        InterpolationRow{"odd_name_listed_once_where_first_referenced",
                         "${X Y}\n${A1}\n  ${X Y}",
                         kHead + odd(1, 1, kOther) +
                             "\n\n  ${A1} is not set.\n  Fix: export A1=<your-value>" + kTip},
        // A variable that is set but not valid UTF-8 is never taken for
        // unset, and its value is never shown.
        InterpolationRow{"set_but_not_utf8", "k: ${BAD_UTF8}\nj: ${BAD_UTF8}",
                         kHead +
                             "  ${BAD_UTF8} is set but not valid UTF-8.\n  Fix: export "
                             "BAD_UTF8=<your-value> as UTF-8 text" +
                             kTip},
        InterpolationRow{"odd_name_set_but_not_utf8", "k: ${BAD UTF8}",
                         kHead +
                             "  ${...} at line 1 column 4 is set but not valid UTF-8: its name "
                             "holds a character other than ASCII letters, digits and \"_\", so "
                             "it is no variable name.\n" +
                             kOddFix + kTip}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterpolationLimits, DoublingCopyStopsAtTheSizeBound) {
  std::string input;
  // Forty references make 280 bytes and each replacement doubles them. Thirteen doublings give
  // 2293760 bytes and the fourteenth gives 4587520, past the 4194304 limit; running all forty
  // would need hundreds of terabytes.
  for (int i = 0; i < 40; ++i) input += "${SELF}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::TooLarge);
  EXPECT_EQ(result.error().display(),
            "Failed to load config: configuration larger than 4194304 bytes after interpolation\n"
            "  Fix: shorten the text, or the values its ${...} references bring in; its size is "
            "the cause, not its YAML syntax");
}

TEST(InterpolationLimits, RepeatedPassesStopAtTheWorkBound) {
  // Two names that turn into each other: every pass changes the copy, so
  // every pass must scan its whole 1 MiB again.
  std::string input(1 << 20, 'x');
  // Both names have four letters, so the text keeps its size of 1051376 bytes and cannot meet the
  // size bound; the 400 references can only exhaust the work bound.
  for (int i = 0; i < 200; ++i) input += "${PING}${PONG}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::TooLarge);
  // TooLarge covers both bounds, so the detail text is what tells this one apart.
  EXPECT_EQ(result.error().detail(), "interpolation work limit exceeded");
}

TEST(InterpolationLimits, UnsetNamesAreReportedBeforeABoundFailure) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += "${SELF}";
  // Placed after enough SELF references to pass the size bound, so a MissingEnvVars result shows
  // that the unset name takes precedence over the bound.
  input += "${UNSET_AFTER_BLOWUP}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConfigErrorKind::MissingEnvVars);
}

TEST(InterpolationLimits, RepeatedReferencesToOneNameStayCheap) {
  std::string input(2 << 20, 'x');
  // The first replacement removes every ${A}, leaving nothing for the other 99999 references. A
  // full scan of more than 2 MiB for each of them would be far more work than the PING and PONG
  // test, which already hits the limit.
  for (int i = 0; i < 100'000; ++i) input += "${A}";
  auto result = interpolate_env_vars(input, fake_env);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().size(), (2u << 20) + 100'000u * 5u);
}

TEST(ProcessEnvironment, NamesTheCLookupCannotMatchAreUnset) {
  ASSERT_EQ(setenv("QEL_CFG_T1", "one", 1), 0);
  ASSERT_EQ(setenv("QEL_CFG_BAD", "\xff\xfe", 1), 0);
  EXPECT_EQ(process_env_value("QEL_CFG_T1").text(), "one");
  // The explicit length 12 keeps the NUL and the x in the view; built from the pointer alone it
  // would stop at QEL_CFG_T1, which is set.
  for (std::string_view unset :
       {std::string_view("QEL_CFG_T1\0x", 12), std::string_view("QEL_CFG_T1=one"),
        std::string_view("")}) {
    EXPECT_EQ(process_env_value(unset).text(), std::nullopt);
    EXPECT_FALSE(process_env_value(unset).is_not_utf8());
  }
  EXPECT_EQ(process_env_value("QEL_CFG_BAD").text(), std::nullopt);
  EXPECT_TRUE(process_env_value("QEL_CFG_BAD").is_not_utf8());
  auto result = interpolate_env_vars("k: ${QEL_CFG_T1}");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value(), "k: one");
  auto bad = interpolate_env_vars("k: ${QEL_CFG_BAD}");
  ASSERT_FALSE(bad);
  // The detail holds just the entry, without the heading and tip that the table rows find in the
  // display text.
  EXPECT_EQ(bad.error().detail(),
            "  ${QEL_CFG_BAD} is set but not valid UTF-8.\n  Fix: export "
            "QEL_CFG_BAD=<your-value> as UTF-8 text");
  unsetenv("QEL_CFG_T1");
  unsetenv("QEL_CFG_BAD");
}

}  // namespace
}  // namespace qel
