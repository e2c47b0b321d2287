// Hostile inputs: size, nesting, alias bombs, anchors, secrets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "api/config/config_loader.h"
#include "config_test_support.h"

namespace qel {
namespace {

using config_test::parse_message;

std::string nested_sequences(int depth) {
  return "a: " + std::string(static_cast<std::size_t>(depth - 1), '[') +
         std::string(static_cast<std::size_t>(depth - 1), ']');
}

struct LimitRow {
  const char* name;
  std::string yaml;
  std::string expected;  // "<ok>" or the Parse message
};

class LimitTable : public testing::TestWithParam<LimitRow> {};

TEST_P(LimitTable, RefusesOrLoads) {
  EXPECT_EQ(parse_message(GetParam().yaml), GetParam().expected);
}

// The billion-laughs pattern: each level references the previous ten times.
std::string alias_bomb() {
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) yaml += (k ? ", " : "") + prev;
    yaml += "]\n";
  }
  return yaml;
}

// An anchored scalar of `size` bytes and `aliases` aliases to it.
std::string aliases_to_a_long_scalar(std::size_t size, int aliases) {
  std::string yaml = "korvane:\n  model: &s '" + std::string(size, 'x') + "'\n  comply: [";
  for (int i = 0; i < aliases; ++i) yaml += i ? ", *s" : "*s";
  return yaml + "]\n";
}

// A long scalar brought in again as the keys of a map of names: the reader
// copies every key it reads.
std::string aliases_as_keys(int aliases) {
  std::string yaml = "x: &s '" + std::string(std::size_t{2} << 20, 'k') + "'\nagents: {";
  for (int i = 0; i < aliases; ++i) yaml += "*s : ,";
  return yaml + "}\n";
}

std::string alias_text_error(int line, int column) {
  return "Failed to load config: alias expansion larger than 4194304 bytes at line " +
         std::to_string(line) + " column " + std::to_string(column) +
         "\n  Fix: shorten the text, or the values its ${...} references bring in; its size is "
         "the cause, not its YAML syntax";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LimitTable,
    testing::Values(
        LimitRow{"depth_128_loads", nested_sequences(128), "<ok>"},
        LimitRow{"depth_129_refused", nested_sequences(129),
                 "nesting deeper than 128 levels at line 1 column 131"},
        LimitRow{"depth_through_alias", "x: &x " + std::string(100, '[') + std::string(100, ']') +
                                            "\ny: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[*x]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                 "nesting deeper than 128 levels at line 2 column 33"},
        LimitRow{"alias_bomb", alias_bomb(), "alias expansion limit exceeded at line 5 column 45"},
        // Aliases may bring in 4 MiB of text in all; the one that passes
        // that is refused, long before the copies are made.
        LimitRow{"aliases_copy_4_mib", aliases_to_a_long_scalar(std::size_t{1} << 20, 4), "<ok>"},
        LimitRow{"aliases_copy_more_than_4_mib", aliases_to_a_long_scalar(std::size_t{1} << 20, 5),
                 alias_text_error(3, 28)},
        LimitRow{"thousands_of_aliases_to_a_long_scalar", aliases_to_a_long_scalar(std::size_t{1} << 20, 3000),
                 alias_text_error(3, 28)},
        LimitRow{"aliases_as_keys_of_a_long_scalar", aliases_as_keys(100000), alias_text_error(2, 22)},
        LimitRow{"aliases_to_a_mapping_count_its_keys",
                 "a: &m {? " + std::string((std::size_t{1} << 20) - 1, 'k') + " : v}\nb: [*m, *m, *m, *m, *m]",
                 alias_text_error(2, 21)},
        // Short values may be aliased as often as the node bound allows.
        LimitRow{"many_aliases_to_short_values",
                 [] {
                   std::string yaml = "a: &v {provider: openai, model: gpt}\nb: [";
                   for (int i = 0; i < 10000; ++i) yaml += "*v, ";
                   return yaml + "]\n";
                 }(),
                 "<ok>"},
        LimitRow{"unknown_anchor", "a: *nope", "alias refers to an unknown or unfinished anchor at line 1 column 4"},
        LimitRow{"unfinished_anchor", "a: &self [1, *self]",
                 "alias refers to an unknown or unfinished anchor at line 1 column 14"},
        LimitRow{"alias_is_completed_node", "anchor: &g {provider: p, api_key: k}\nkorvane: *g", "<ok>"},
        LimitRow{"invalid_utf8_text", "a: \xff", "stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the expansion bound this document would take exponential time and
// memory; with it the reader stops early with its own message.
TEST(ConfigLimits, AliasBombIsRefused) {
  EXPECT_EQ(parse_message(alias_bomb()).rfind("alias expansion limit exceeded", 0), 0u);
}

// A malformed flow scalar found by fuzzing, which once crashed the reader
// inside the YAML library it used before, reads as a plain syntax error.
TEST(ConfigLimits, MalformedFlowScalarIsAPlainParseError) {
  const char* data = std::getenv("QEL_TEST_DATA");
  ASSERT_NE(data, nullptr);
  std::ifstream in(std::string(data) + "/config/flow_scalar_error.yaml", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(yaml.empty());
  EXPECT_EQ(parse_message(yaml),
            "did not find expected node content while parsing a flow node at line 2 column 81");
}

TEST(ConfigLimits, AliasedNodeIsReadAsItsAnchor) {
  auto result = load_config_str("base: &b {provider: p, model: m, api_key: k}\nkorvane: *b");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().korvane.model, "m");
}

// Refused for its size before any YAML is read: the error says so, and
// gives no hint about YAML syntax.
TEST(ConfigLimits, TextBeyondTheSizeBoundIsRefused) {
  std::string yaml = "# " + std::string(4u << 20, 'x');
  EXPECT_EQ(parse_message(yaml),
            "Failed to load config: configuration larger than 4194304 bytes\n  Fix: shorten the "
            "text, or the values its ${...} references bring in; its size is the cause, not its "
            "YAML syntax");
  yaml.resize(4u << 20);
  EXPECT_EQ(parse_message(yaml), "<ok>");
}

TEST(ConfigLimits, SecretValuesNeverReachErrorTexts) {
  ASSERT_EQ(setenv("QEL_CFG_SECRET", "sk-very-secret-123", 1), 0);
  const char* documents[] = {
      "korvane:\n  max_tokens: ${QEL_CFG_SECRET}\n",
      "crypto:\n  fips: ${QEL_CFG_SECRET}\n",
      "server:\n  tls: ${QEL_CFG_SECRET}\n",
      "korvane:\n  comply: ${QEL_CFG_SECRET}\n",
      "korvane:\n  temperature: '${QEL_CFG_SECRET}'\n",
      "a: [${QEL_CFG_SECRET}\n",
  };
  for (const char* yaml : documents) {
    auto result = load_config_str(yaml);
    ASSERT_FALSE(result) << yaml;
    EXPECT_EQ(result.error().display().find("sk-very-secret"), std::string::npos)
        << result.error().display();
  }
  unsetenv("QEL_CFG_SECRET");
}

}  // namespace
}  // namespace qel
