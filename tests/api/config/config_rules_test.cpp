// The reading rules of the configuration records, one row per rule: a
// document and either the Parse message it gives or what it loads as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/config/config_loader.h"
#include "config_test_support.h"

namespace qel {
namespace {

using namespace std::string_literals;

using Check = std::function<void(const KorvaneConfig&)>;

struct RuleRow {
  const char* name;
  std::string yaml;
  std::string error;  // the Parse message; empty when the document loads
  Check check = nullptr;
};

class RuleTable : public testing::TestWithParam<RuleRow> {};

TEST_P(RuleTable, LoadsOrFailsAsStated) {
  const auto& row = GetParam();
  auto result = load_config_str(row.yaml);
  if (!row.error.empty()) {
    ASSERT_FALSE(result) << "loaded unexpectedly";
    EXPECT_EQ(result.error().kind(), ConfigErrorKind::Parse);
    EXPECT_EQ(result.error().detail(), row.error);
    return;
  }
  ASSERT_TRUE(result) << result.error().display();
  if (row.check) row.check(result.value());
}

std::string row_name(const testing::TestParamInfo<RuleRow>& info) { return info.param.name; }

// Documents with no content, and the root's own shape.
INSTANTIATE_TEST_SUITE_P(
    Root, RuleTable,
    testing::Values(
        RuleRow{"empty_text", "", "", [](const KorvaneConfig& c) {
                  EXPECT_FALSE(c.korvane.provider);
                  EXPECT_TRUE(c.agents.empty());
                  EXPECT_FALSE(c.rag);
                }},
        RuleRow{"comments_only", "# nothing\n  # here\n", ""},
        RuleRow{"lone_document_start", "---\n", ""},
        RuleRow{"byte_order_mark_before_a_directive", "\xEF\xBB\xBF%YAML 1.2\n---\nkorvane:\n  model: m\n", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.korvane.model, "m"); }},
        RuleRow{"byte_order_mark_before_a_document_start", "\xEF\xBB\xBF---\nkorvane:\n  model: m\n", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.korvane.model, "m"); }},
        RuleRow{"root_tilde", "~", "invalid type: null, expected struct KorvaneConfig at line 1 column 1"},
        RuleRow{"root_text", "hello", "invalid type: a string, expected struct KorvaneConfig at line 1 column 1"},
        RuleRow{"root_sequence", "- a", "invalid type: a sequence, expected struct KorvaneConfig at line 1 column 1"},
        RuleRow{"second_document", "a: 1\n---\nb: 2", "more than one document at line 2 column 1"},
        RuleRow{"two_document_markers", "---\n---\n", "more than one document at line 2 column 1"},
        // The first document's own problems come before the second document.
        RuleRow{"first_document_error_before_second", "korvane: ~\n---\nrag: {}\n",
                "korvane: invalid type: null, expected struct GlobalConfig at line 1 column 10"},
        RuleRow{"first_document_error_before_later_syntax_error", "korvane: ~\n...\n]\n",
                "korvane: invalid type: null, expected struct GlobalConfig at line 1 column 10"},
        RuleRow{"syntax_error_after_end_marker", "korvane: {}\n...\n]\n",
                "did not find expected <document start> at line 3 column 1"},
        // A NUL never ends the text early, wherever it stands.
        RuleRow{"nul_before_later_keys", "korvane:\n  provider: p\n  api_key: k\n\0  model: m2\n  storage: prolly\n"s,
                "unexpected NUL character at line 4 column 1"},
        RuleRow{"nul_in_value", "korvane:\r\n  model: 'caf\xC3\xA9\0'\n"s,
                "unexpected NUL character at line 2 column 15"},
        RuleRow{"nul_in_key", "korvane:\n  pro\0vider: p\n"s, "unexpected NUL character at line 2 column 6"},
        RuleRow{"nul_in_comment", "\xEF\xBB\xBF# \0\n"s, "unexpected NUL character at line 1 column 3"},
        RuleRow{"nul_in_second_document", "a: 1\n---\nb: \0"s, "unexpected NUL character at line 3 column 4"},
        RuleRow{"unknown_keys_any_shape", "Korvane: ~\nextra: [1, {a: b}]\nkorvane:\n  nope: {x: [1]}\n", "",
                [](const KorvaneConfig& c) { EXPECT_FALSE(c.korvane.provider); }},
        RuleRow{"merge_key_is_unknown", "base: &b {provider: x}\nkorvane:\n  <<: *b\n", "",
                [](const KorvaneConfig& c) { EXPECT_FALSE(c.korvane.provider); }},
        RuleRow{"merge_key_is_a_name_in_maps", "agents:\n  <<: {}\n", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.agents.count("<<"), 1u); }},
        RuleRow{"collection_key", "korvane:\n  ? [a]\n  : 1\n",
                "korvane: invalid type: a sequence, expected field identifier at line 2 column 5"},
        RuleRow{"numeric_key_matches_as_text", "agents:\n  42: {instructions: x}\n", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.agents.at("42").instructions, "x"); }}),
    row_name);

// U+0085, U+2028 and U+2029 are refused wherever they stand, as a NUL is:
// libyaml would end a line at each, in a comment too, where an editor shows
// none. Each of them in a comment, a plain value and a flow collection.
std::vector<RuleRow> line_break_character_rows() {
  struct Character {
    const char* name;
    const char* bytes;
  };
  const Character characters[] = {
      {"u0085", "\xC2\x85"}, {"u2028", "\xE2\x80\xA8"}, {"u2029", "\xE2\x80\xA9"}};
  std::vector<RuleRow> rows;
  for (const Character& c : characters) {
    const std::string shown = "U+" + std::string(c.name + 1);
    rows.push_back(RuleRow{c.name, "korvane:\n  model: m  # note" + std::string(c.bytes) + "  api_key: k\n",
                           "unexpected " + shown + " character at line 2 column 19"});
    rows.push_back(RuleRow{c.name, "korvane:\n  model: a" + std::string(c.bytes) + "b\n",
                           "unexpected " + shown + " character at line 2 column 11"});
    rows.push_back(RuleRow{c.name, "korvane:\n  comply: [gdpr," + std::string(c.bytes) + " hipaa]\n",
                           "unexpected " + shown + " character at line 2 column 17"});
  }
  return rows;
}

std::string line_break_row_name(const testing::TestParamInfo<RuleRow>& info) {
  static const char* const places[] = {"in_a_comment", "in_a_plain_value", "in_a_flow_collection"};
  return std::string(info.param.name) + "_" + places[info.index % 3];
}

INSTANTIATE_TEST_SUITE_P(LineBreakCharacters, RuleTable,
                         testing::ValuesIn(line_break_character_rows()), line_break_row_name);

INSTANTIATE_TEST_SUITE_P(
    LineBreakCharacterPlaces, RuleTable,
    testing::Values(
        // The rest of a comment's line is never read as settings.
        RuleRow{"comment_line_holding_settings",
                "korvane:\n  provider: p\n  api_key: k\n  # model: old\xE2\x80\xA8  model: from-the-comment\n",
                "unexpected U+2028 character at line 4 column 15"},
        RuleRow{"comment_before_the_document",
                "# header\xE2\x80\xA8korvane: {provider: q, api_key: k, model: x}",
                "unexpected U+2028 character at line 1 column 9"},
        // In quoted text, where libyaml would fold it to a space.
        RuleRow{"in_quoted_text", "korvane:\n  model: \"a\xE2\x80\xA8" "b\xC2\x85" "c\"\n  ? a:\t:\n",
                "unexpected U+2028 character at line 2 column 12"},
        // Counted as every position is: a column per character, none for an
        // opening byte order mark, "\r\n" one line break.
        RuleRow{"position_counts_characters", "\xEF\xBB\xBFk\xC3\xA9y: '\xE2\x82\xAC'\r\n# \xF0\x9F\x98\x80\xE2\x80\xA9\n",
                "unexpected U+2029 character at line 2 column 4"},
        // The first refused character is reported, a NUL among them.
        RuleRow{"before_a_nul", "a: x\xC2\x85\n\0"s, "unexpected U+0085 character at line 1 column 5"},
        RuleRow{"after_a_nul", "a: \0x\xC2\x85\n"s, "unexpected NUL character at line 1 column 4"},
        // Written as escapes in double quotes, they are the value's own.
        RuleRow{"escaped_in_double_quotes", "korvane:\n  model: \"a\\u2028b\\u0085c\\u2029d\\L\\N\\P\"\n", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.korvane.model,
                            "a\xE2\x80\xA8" "b\xC2\x85" "c\xE2\x80\xA9" "d\xE2\x80\xA8\xC2\x85\xE2\x80\xA9");
                }}),
    row_name);

// Syntax errors: the YAML reader's description of the first problem, "<problem>"
// or "<problem> <context>", and its position, counted as every position of
// the reader is: line breaks "\n", "\r\n" or "\r" alone, a column per
// character, none for an opening byte order mark. No text of the document
// shows in the description.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RuleTable,
    testing::Values(
        // A text that ends within a line reads as though a line break ended
        // it: its end is at the start of the next line.
        RuleRow{"unclosed_flow_sequence", "korvane: [1, 2",
                "did not find expected ',' or ']' while parsing a flow sequence at line 2 column 1"},
        RuleRow{"unclosed_quote", "korvane:\n  model: \"m\n",
                "found unexpected end of stream while scanning a quoted scalar at line 3 column 1"},
        RuleRow{"tab_indentation", "korvane:\n\tprovider: openai\n",
                "found character that cannot start any token while scanning for the next token at "
                "line 2 column 1"},
        RuleRow{"complex_key_tab_colon", "? a:\t:",
                "mapping values are not allowed in this context at line 1 column 6"},
        RuleRow{"unknown_escape", "korvane:\n  model: \"se\\cret\"\n",
                "found unknown escape character while parsing a quoted scalar at line 2 column 13"},
        RuleRow{"undefined_tag_handle", "korvane:\n  model: !secret!x m\n",
                "found undefined tag handle while parsing a node at line 2 column 10"},
        RuleRow{"position_after_byte_order_mark", "\xEF\xBB\xBF? a:\t:",
                "mapping values are not allowed in this context at line 1 column 6"},
        RuleRow{"position_after_crlf_and_cr", "korvane:\r\n  model: m\r  ? a:\t:\r\n",
                "mapping values are not allowed in this context at line 3 column 8"},
        RuleRow{"position_counts_characters", "k\xC3\xA9y: '\xE2\x82\xAC'\n\xC3\xBC: [\xF0\x9F\x98\x80}\n",
                "did not find expected ',' or ']' while parsing a flow sequence at line 2 column 6"},
        RuleRow{"control_character", "korvane:\n  model: m\x7F\n",
                "control characters are not allowed at line 2 column 11"},
        // A refused character is met where the reader reaches it, however far
        // ahead libyaml decodes: the problems before it come first.
        RuleRow{"control_character_in_second_document", "korvane: {}\n---\nx: \x01\n",
                "more than one document at line 2 column 1"},
        RuleRow{"first_document_error_before_control_character", "korvane: ~\n...\nx: \x01\n",
                "korvane: invalid type: null, expected struct GlobalConfig at line 1 column 10"},
        RuleRow{"control_character_after_long_first_document",
                "korvane:\n  model: " + std::string(40000, 'm') + "\n---\n\x01",
                "more than one document at line 3 column 1"}),
    row_name);

// Where a node starts, as the errors about it give it: at its tag, at the
// name of its anchor (a column past the "&"), a block scalar without either
// at the start of the line after its indicator, an empty value with or
// without them at the colon after its key (the closing quote of a quoted
// key); an alias is read as the node of its anchor, and gives that node's
// position.
INSTANTIATE_TEST_SUITE_P(
    Positions, RuleTable,
    testing::Values(
        RuleRow{"anchored_quoted_scalar", "korvane:\n  max_tokens: &a 'x'\n",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 2 column 16"},
        RuleRow{"tagged_anchored_scalar", "korvane:\n  max_tokens: !!str &a x\n",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 2 column 15"},
        RuleRow{"anchored_mapping_on_the_key_line", "korvane:\n  max_tokens: &q\n    a: 1\n",
                "korvane.max_tokens: invalid type: a map, expected uint32 at line 2 column 16"},
        RuleRow{"anchor_of_a_first_key_is_the_key_s", "&k korvane: 1\n",
                "korvane: invalid type: an integer, expected struct GlobalConfig at line 1 column 13"},
        RuleRow{"alias_gives_its_anchored_node", "a: &x [1]\nkorvane:\n  max_tokens: *x\n",
                "korvane.max_tokens: invalid type: a sequence, expected uint32 at line 1 column 5"},
        RuleRow{"block_scalar_on_the_line_after_its_indicator", "korvane:\n  max_tokens: |\n\n    x\n",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 3 column 1"},
        RuleRow{"anchored_block_scalar_at_its_anchor", "korvane:\n  max_tokens: &a >-\n    x\n",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 2 column 16"},
        RuleRow{"tagged_empty_value_at_the_colon", "observability:\n  metrics_enabled: !!null\n",
                "observability.metrics_enabled: invalid type: null, expected a boolean at line 2 column 18"},
        RuleRow{"empty_value_of_a_quoted_key_at_its_closing_quote",
                "observability:\n  'metrics_enabled':\n",
                "observability.metrics_enabled: invalid type: null, expected a boolean at line 2 column 19"},
        RuleRow{"empty_entry_after_a_mapping_at_its_dash",
                "korvane:\n  fallbacks:\n    - provider: p\n      model: m\n    -\n",
                "korvane.fallbacks[1]: missing field `provider` at line 5 column 5"}),
    row_name);

// Empty values, nulls and defaults of records, lists and maps.
INSTANTIATE_TEST_SUITE_P(
    Nulls, RuleTable,
    testing::Values(
        RuleRow{"global_empty_is_defaults", "korvane:\n", "",
                [](const KorvaneConfig& c) { EXPECT_TRUE(c.korvane.comply.empty()); }},
        RuleRow{"global_null_word", "korvane: null",
                "korvane: invalid type: null, expected struct GlobalConfig at line 1 column 10"},
        RuleRow{"global_quoted_null_is_text", "korvane: 'null'",
                "korvane: invalid type: a string, expected struct GlobalConfig at line 1 column 10"},
        RuleRow{"rag_empty_unset", "rag:\n", "", [](const KorvaneConfig& c) { EXPECT_FALSE(c.rag); }},
        RuleRow{"rag_tilde_unset", "rag: ~", "", [](const KorvaneConfig& c) { EXPECT_FALSE(c.rag); }},
        RuleRow{"rag_empty_mapping_defaults", "rag: {}", "", [](const KorvaneConfig& c) {
                  ASSERT_TRUE(c.rag);
                  EXPECT_TRUE(c.rag->enabled);
                  EXPECT_FALSE(c.rag->budget);
                }},
        RuleRow{"server_quoted_empty", "server: ''",
                "server: invalid type: a string, expected struct ServerConfig at line 1 column 9"},
        RuleRow{"agents_null", "agents: null",
                "agents: invalid type: null, expected a map at line 1 column 9"},
        RuleRow{"agent_empty_entry", "agents:\n  w:\n", "", [](const KorvaneConfig& c) {
                  const AgentConfig& a = c.agents.at("w");
                  EXPECT_EQ(a.instructions, "");
                  EXPECT_TRUE(a.tools.empty());
                  EXPECT_FALSE(a.role);
                }},
        RuleRow{"agent_tilde_entry", "agents:\n  w: ~",
                "agents.w: invalid type: null, expected struct AgentConfig at line 2 column 6"},
        RuleRow{"list_empty", "korvane:\n  comply:\n", "",
                [](const KorvaneConfig& c) { EXPECT_TRUE(c.korvane.comply.empty()); }},
        RuleRow{"list_tilde", "korvane:\n  comply: ~",
                "korvane.comply: invalid type: null, expected a sequence at line 2 column 11"},
        RuleRow{"list_scalar", "korvane:\n  comply: soc2",
                "korvane.comply: invalid type: a string, expected a sequence at line 2 column 11"},
        RuleRow{"list_item_nulls_are_text", "korvane:\n  comply: [~, null, '']", "",
                [](const KorvaneConfig& c) {
                  EXPECT_THAT(c.korvane.comply, testing::ElementsAre("~", "null", ""));
                }},
        RuleRow{"tool_empty_entry_missing_description", "tools:\n  t:\n",
                "tools.t: missing field `description` at line 2 column 4"},
        RuleRow{"empty_list_item_record", "policies:\n  p:\n    name: p\n    rules:\n      -\n",
                "policies.p.rules[0]: missing field `effect` at line 5 column 7"},
        RuleRow{"tilde_list_item_record", "watchdog:\n  rules: [~]",
                "watchdog.rules[0]: invalid type: null, expected struct WatchdogRuleConfig at line 2 column 11"},
        RuleRow{"optional_text_nulls", "korvane: {provider: ~, model: NULL, api_key: 'null'}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_FALSE(c.korvane.provider);
                  EXPECT_FALSE(c.korvane.model);
                  EXPECT_EQ(c.korvane.api_key, "null");
                }},
        RuleRow{"named_defaults_when_absent", "cluster: {}\nstreaming: {}\nmcp: {}\nconsensus: {}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.cluster->mode, "standalone");
                  EXPECT_EQ(c.streaming->protocol, "sse");
                  EXPECT_EQ(c.mcp->mode, "server");
                  EXPECT_EQ(c.consensus->type, "bft");
                  EXPECT_FALSE(c.consensus->formal_verify);
                }},
        RuleRow{"named_defaults_not_for_present_keys", "cluster: {mode: }\nmcp: {mode: ~}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.cluster->mode, "");
                  EXPECT_EQ(c.mcp->mode, "~");
                }},
        RuleRow{"true_defaults", "server: {}\ntracing_config: {}\nobservability: {}\npolicies: {p: {name: p}}\n"
                                 "watchdog: {}\nformal_verify: {enabled: true}\n"
                                 "agents: {a: {contract: {escrow: {}}}}",
                "", [](const KorvaneConfig& c) {
                  EXPECT_TRUE(c.server->metrics_enabled && c.server->health_enabled);
                  EXPECT_TRUE(c.tracing_config->otel_format && c.tracing_config->include_llm_spans &&
                              c.tracing_config->include_tool_spans);
                  EXPECT_FALSE(c.tracing_config->include_kernel_spans);
                  EXPECT_TRUE(c.observability->metrics_enabled);
                  EXPECT_TRUE(c.policies.at("p").enabled);
                  EXPECT_TRUE(c.watchdog->defaults);
                  EXPECT_TRUE(c.formal_verify->enabled && c.formal_verify->lifecycle &&
                              c.formal_verify->namespace_isolation && c.formal_verify->budget &&
                              c.formal_verify->audit_completeness);
                  EXPECT_TRUE(c.agents.at("a").contract->escrow->auto_release);
                  EXPECT_FALSE(c.agents.at("a").contract->escrow->slash_on_failure);
                }},
        RuleRow{"bool_empty_refused", "observability:\n  metrics_enabled:\n",
                "observability.metrics_enabled: invalid type: null, expected a boolean at line 2 column 18"},
        RuleRow{"resource_attrs_text", "observability:\n  resource_attrs: {a: 1, b: 2.0, a: 3}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_THAT(c.observability->resource_attrs,
                              testing::ElementsAre(testing::Pair("a", "3"), testing::Pair("b", "2.0")));
                }},
        RuleRow{"resource_attrs_nested_refused", "observability:\n  resource_attrs: {a: [1]}",
                "observability.resource_attrs.a: invalid type: a sequence, expected a string at line 2 column 23"}),
    row_name);

// Keys: repeats, required keys, order of reporting.
INSTANTIATE_TEST_SUITE_P(
    Keys, RuleTable,
    testing::Values(
        RuleRow{"duplicate_equal_values", "crypto:\n  fips: true\n  fips: true",
                "crypto: duplicate field `fips` at line 3 column 3"},
        RuleRow{"duplicate_before_bad_value", "crypto:\n  fips: true\n  fips: [oops]",
                "crypto: duplicate field `fips` at line 3 column 3"},
        RuleRow{"duplicate_unknown_key_ok", "crypto:\n  zz: 1\n  zz: 2", ""},
        RuleRow{"map_name_twice_later_wins", "agents:\n  w: {instructions: one}\n  w: {instructions: two}", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.agents.at("w").instructions, "two"); }},
        RuleRow{"first_missing_in_declaration_order", "pipelines:\n  p:\n    actors:\n      - {role: r}",
                "pipelines.p.actors[0]: missing field `name` at line 4 column 9"},
        RuleRow{"second_required_key", "pipelines:\n  p:\n    actors:\n      - {name: n}",
                "pipelines.p.actors[0]: missing field `instructions` at line 4 column 9"},
        RuleRow{"fallback_missing_model", "korvane:\n  fallbacks:\n    - provider: openai\n",
                "korvane.fallbacks[0]: missing field `model` at line 3 column 7"},
        RuleRow{"missing_reported_after_mapping_end", "server:\n  tls:\n    key_file: k\n    x: [1]\n",
                "server.tls: missing field `cert_file` at line 3 column 5"},
        RuleRow{"seed_edge_order", "knowledge:\n  seed:\n    edges:\n      - {from: a, to: b, relation: r}",
                "knowledge.seed.edges[0]: missing field `weight` at line 4 column 9"},
        RuleRow{"first_problem_in_document_order", "server: {port: -1}\ncrypto: {fips: yes}",
                "server.port: invalid type: an integer, expected uint16 at line 1 column 16"}),
    row_name);

// Scalars: text, bool, integers and floats.
INSTANTIATE_TEST_SUITE_P(
    Scalars, RuleTable,
    testing::Values(
        RuleRow{"text_as_written", "agents:\n  w: {instructions: 2.50, role: 042}\nknowledge:\n  seed:\n"
                                   "    entities: [{id: ~}, {id: 42}]",
                "", [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.agents.at("w").instructions, "2.50");
                  EXPECT_EQ(c.agents.at("w").role, "042");
                  EXPECT_EQ(c.knowledge->seed->entities[0].id, "~");
                  EXPECT_EQ(c.knowledge->seed->entities[1].id, "42");
                }},
        RuleRow{"block_text", "agents:\n  w:\n    instructions: |\n      line one\n      line two\n", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.agents.at("w").instructions, "line one\nline two\n");
                }},
        // A text that ends within a block scalar's last line reads as though
        // a line break ended it: the scalar keeps its final line break.
        RuleRow{"block_text_at_the_end_without_a_line_break",
                "agents:\n  w:\n    role: >\n      a\n      b\n    instructions: |\n      line one", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.agents.at("w").role, "a b\n");
                  EXPECT_EQ(c.agents.at("w").instructions, "line one\n");
                }},
        RuleRow{"stripped_block_text_at_the_end", "agents:\n  w:\n    instructions: |-\n      line one", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.agents.at("w").instructions, "line one"); }},
        RuleRow{"single_quoted_escapes", "agents:\n  w: {instructions: 'a''''''''b', role: 'it''s'}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.agents.at("w").instructions, "a''''b");
                  EXPECT_EQ(c.agents.at("w").role, "it's");
                }},
        RuleRow{"single_quoted_folding", "agents:\n  w:\n    instructions: 'l1''s  \n      l2\r\n\n\n      l3 '\n"
                                         "    role: 'l1 \n      l2 \n\n      '\n",
                "", [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.agents.at("w").instructions, "l1's l2\n\nl3 ");
                  EXPECT_EQ(c.agents.at("w").role, "l1 l2\n");
                }},
        RuleRow{"bool_words", "crypto: {fips: True, post_quantum: FALSE, noise_channels: true}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_TRUE(c.crypto->fips);
                  EXPECT_FALSE(c.crypto->post_quantum);
                  EXPECT_TRUE(c.crypto->noise_channels);
                }},
        RuleRow{"bool_yes_refused", "korvane:\n  checkpoint: {write_through: yes}",
                "korvane.checkpoint.write_through: invalid type: a string, expected a boolean at line 2 column 31"},
        RuleRow{"bool_digit_refused", "crypto: {fips: 1}",
                "crypto.fips: invalid type: an integer, expected a boolean at line 1 column 16"},
        RuleRow{"bool_quoted_refused", "crypto: {fips: 'true'}",
                "crypto.fips: invalid type: a string, expected a boolean at line 1 column 16"},
        RuleRow{"bool_tagged_quoted", "crypto: {fips: !!bool 'true'}", "",
                [](const KorvaneConfig& c) { EXPECT_TRUE(c.crypto->fips); }},
        RuleRow{"int_notations", "korvane: {max_tokens: 0x64}\nswarm: {max_concurrent_agents: 0o17, "
                                 "agent_pool_size: 0b101, max_pipeline_steps: +7}",
                "", [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.korvane.max_tokens, 100u);
                  EXPECT_EQ(c.swarm->max_concurrent_agents, 15u);
                  EXPECT_EQ(c.swarm->agent_pool_size, 5u);
                  EXPECT_EQ(c.swarm->max_pipeline_steps, 7u);
                }},
        RuleRow{"int_leading_zero_is_text", "korvane: {max_tokens: 012}",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 1 column 23"},
        RuleRow{"int_quoted_refused", "korvane: {max_tokens: '4096'}",
                "korvane.max_tokens: invalid type: a string, expected uint32 at line 1 column 23"},
        RuleRow{"int_tagged_quoted", "korvane: {max_tokens: !!int '4096'}", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.korvane.max_tokens, 4096u); }},
        RuleRow{"int_beyond_width", "korvane: {max_tokens: 4294967296}",
                "korvane.max_tokens: invalid value: an integer, expected uint32 at line 1 column 23"},
        RuleRow{"int_beyond_64_bits", "memory: {gc_interval_secs: 99999999999999999999999}",
                "memory.gc_interval_secs: invalid value: an integer, expected uint64 at line 1 column 28"},
        RuleRow{"size_full_range", "knowledge: {max_compiled_summaries: 18446744073709551615}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.knowledge->max_compiled_summaries, 18446744073709551615u);
                }},
        RuleRow{"unsigned_negative_refused", "negotiation: {max_rounds: -1}",
                "negotiation.max_rounds: invalid type: an integer, expected uint32 at line 1 column 27"},
        RuleRow{"unsigned_fraction_refused", "perception: {quality_threshold: 0.7}",
                "perception.quality_threshold: invalid type: a float, expected uint32 at line 1 column 33"},
        RuleRow{"u8_edges", "korvane: {security: {max_delegation_depth: 256}}",
                "korvane.security.max_delegation_depth: invalid value: an integer, expected uint8 at line 1 column 44"},
        RuleRow{"signed_values", "negotiation: {ttl_ms: -9223372036854775808}\n"
                                 "policies: {p: {name: p, rules: [{effect: e, action_pattern: a, priority: -5}]}}",
                "", [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.negotiation->ttl_ms, std::numeric_limits<std::int64_t>::min());
                  EXPECT_EQ(c.policies.at("p").rules[0].priority, -5);
                }},
        RuleRow{"int32_beyond_width", "policies: {p: {name: p, rules: [{effect: e, action_pattern: a, "
                                      "priority: 2147483648}]}}",
                "policies.p.rules[0].priority: invalid value: an integer, expected int32 at line 1 column 74"},
        RuleRow{"int64_below_range", "negotiation: {ttl_ms: -9223372036854775809}",
                "negotiation.ttl_ms: invalid value: an integer, expected int64 at line 1 column 23"},
        RuleRow{"float_forms", "knowledge:\n  seed:\n    edges:\n"
                               "      - {from: a, to: b, relation: r, weight: 1}\n"
                               "      - {from: a, to: b, relation: r, weight: -.INF}\n"
                               "      - {from: a, to: b, relation: r, weight: 2.5e-1}\n"
                               "      - {from: a, to: b, relation: r, weight: 0x10}\n",
                "", [](const KorvaneConfig& c) {
                  const auto& e = c.knowledge->seed->edges;
                  EXPECT_EQ(e[0].weight, 1.0);
                  EXPECT_EQ(e[1].weight, -std::numeric_limits<double>::infinity());
                  EXPECT_EQ(e[2].weight, 0.25);
                  EXPECT_EQ(e[3].weight, 16.0);
                }},
        RuleRow{"float_nan", "tracing_config: {sampling_rate: .NaN}", "",
                [](const KorvaneConfig& c) { EXPECT_TRUE(std::isnan(*c.tracing_config->sampling_rate)); }},
        RuleRow{"float32_rounded", "korvane: {temperature: 0.1}", "",
                [](const KorvaneConfig& c) { EXPECT_EQ(c.korvane.temperature, 0.1f); }},
        RuleRow{"float_quoted_refused", "judgment: {decay_half_life_ms: '1.5'}",
                "judgment.decay_half_life_ms: invalid type: a string, expected float64 at line 1 column 32"},
        RuleRow{"float_word_refused", "tracing_config: {sampling_rate: fast}",
                "tracing_config.sampling_rate: invalid type: a string, expected float64 at line 1 column 33"},
        RuleRow{"foreign_tag_refused", "agents: {w: {instructions: !secret abc}}",
                "agents.w.instructions: unknown tag !secret at line 1 column 28"},
        RuleRow{"foreign_tag_on_record", "server: !custom {}",
                "server: unknown tag !custom at line 1 column 9"},
        RuleRow{"foreign_core_tag_on_a_number", "server: {port: !!binary 80}",
                "server.port: unknown tag !!binary at line 1 column 16"},
        RuleRow{"foreign_tag_on_an_empty_value_unnamed", "korvane:\n  api_key: !Secret123\n",
                "korvane.api_key: unknown tag before an empty value (a text that begins with \"!\" "
                "is a tag unless it is quoted) at line 2 column 10"},
        RuleRow{"core_tag_text_misfit_int", "server: {port: !!int abc}",
                "server.port: tag !!int on a value that is not an integer at line 1 column 16"},
        RuleRow{"core_tag_text_misfit_on_a_text_field", "korvane: {model: !!int abc}",
                "korvane.model: tag !!int on a value that is not an integer at line 1 column 18"},
        RuleRow{"core_tag_text_misfit_bool", "korvane: {model: !!bool yes}",
                "korvane.model: tag !!bool on a value that is not a boolean at line 1 column 18"},
        RuleRow{"core_collection_tag_on_a_scalar", "korvane: {model: !!seq abc}",
                "korvane.model: tag !!seq on a value that is not a sequence at line 1 column 18"},
        RuleRow{"core_tag_on_a_fitting_value_of_another_type", "server: {port: !!str 80}",
                "server.port: invalid type: a string, expected uint16 at line 1 column 16"}),
    row_name);

// Free-form JSON values.
INSTANTIATE_TEST_SUITE_P(
    Json, RuleTable,
    testing::Values(
        RuleRow{"attrs_kinds", "knowledge:\n  seed:\n    entities:\n      - id: e\n        attrs:\n"
                               "          f: 0.5\n          s: '0.5'\n          b: true\n          n: ~\n"
                               "          i: -3\n          u: 18446744073709551615\n          inf: .inf\n"
                               "          o: {z: [1, x], a: null}\n          f: 7\n",
                "", [](const KorvaneConfig& c) {
                  const auto& attrs = c.knowledge->seed->entities[0].attrs;
                  EXPECT_EQ(attrs.at("f"), JsonValue(7));
                  EXPECT_EQ(attrs.at("s"), JsonValue("0.5"));
                  EXPECT_EQ(attrs.at("b"), JsonValue(true));
                  EXPECT_TRUE(attrs.at("n").is_null());
                  EXPECT_EQ(attrs.at("i"), JsonValue(-3));
                  EXPECT_EQ(attrs.at("u"), JsonValue(18446744073709551615u));
                  EXPECT_TRUE(attrs.at("inf").is_null());
                  EXPECT_EQ(attrs.at("o").dump(), R"({"a":null,"z":[1,"x"]})");
                }},
        RuleRow{"attrs_float_value", "knowledge: {seed: {entities: [{id: e, attrs: {f: 0.5}}]}}", "",
                [](const KorvaneConfig& c) {
                  EXPECT_EQ(c.knowledge->seed->entities[0].attrs.at("f"), JsonValue(0.5));
                }},
        RuleRow{"attrs_number_out_of_range", "knowledge: {seed: {entities: [{id: e, attrs: {big: [18446744073709551616]}}]}}",
                "knowledge.seed.entities[0].attrs.big[0]: JSON number out of range at line 1 column 53"}),
    row_name);

}  // namespace
}  // namespace qel
