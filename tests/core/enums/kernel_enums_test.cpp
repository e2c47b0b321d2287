/*
 * Checks the name tables of the kernel enumerations, the JSON reading and writing of their values,
 * and the JSON codec of AgentRole. The tables are compared row by row with snake_from_pascal, a
 * separate statement of the naming rule, while literal texts pin selected names. read_as and
 * read_role fold a value, or an error with its position, into one string, so the reading tests can
 * be tables of input and expected text.
 */
#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/agent_role_codec.h"
#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/enums/port_enums.h"
#include "core/enums/region_enums.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "core/json/json_enum.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel {
namespace {

// The snake_case rule: lower-case every letter, "_" before each upper-case
// letter but the first; digits stay in place and start no word.
std::string snake_from_pascal(std::string_view pascal) {
  std::string out;
  for (std::size_t i = 0; i < pascal.size(); ++i) {
    const char c = pascal[i];
    // The cast matters because isupper is undefined for a negative char other than EOF.
    if (std::isupper(static_cast<unsigned char>(c))) {
      // A capital after a digit gets an underscore too: A2AOpenChannel becomes a, 2, _a, _open,
      // _channel, which joins to a2_a_open_channel.
      if (i > 0) out.push_back('_');
      out.push_back(static_cast<char>(std::tolower(c)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Compares each row with the enumerator's numeric value, the naming rule, and the lookups in both
// directions. The count is passed in because the rows alone cannot show that one was left off the
// end.
template <TabledEnum E>
void expect_table_follows_the_rules(std::size_t count) {
  const auto& vs = EnumTraits<E>::variants;
  // A wrong count returns from this helper only, so the caller still checks the remaining tables.
  ASSERT_EQ(vs.size(), count) << EnumTraits<E>::type_name;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    // Rows are in declaration order, so lookups by value hit their row.
    EXPECT_EQ(static_cast<std::size_t>(vs[i].value), i)
        << EnumTraits<E>::type_name << " row " << i;
    EXPECT_EQ(vs[i].snake, snake_from_pascal(vs[i].pascal))
        << EnumTraits<E>::type_name;
    EXPECT_EQ(snake_name(vs[i].value), vs[i].snake);
    EXPECT_EQ(pascal_name(vs[i].value), vs[i].pascal);
    EXPECT_EQ(enum_from_snake<E>(vs[i].snake), vs[i].value);
  }
}

// The counts are written by hand: adding a variant to one of these tables means changing its
// number here. AgentRole is checked through its Kind, whose 7 rows include custom.
TEST(KernelEnums, TablesFollowDeclarationOrderAndTheSnakeRule) {
  expect_table_follows_the_rules<KernelOperation>(54);
  expect_table_follows_the_rules<AgentPhase>(5);
  expect_table_follows_the_rules<AgentStatus>(7);
  expect_table_follows_the_rules<AgentPriority>(5);
  expect_table_follows_the_rules<AuditOutcome>(5);
  expect_table_follows_the_rules<AuditSeverity>(6);
  expect_table_follows_the_rules<PortType>(6);
  expect_table_follows_the_rules<PortDirection>(3);
  expect_table_follows_the_rules<MountMode>(4);
  expect_table_follows_the_rules<EvictionPolicy>(6);
  expect_table_follows_the_rules<AgentRole::Kind>(7);
}

TEST(KernelEnums, TextsOfSelectedVariants) {
  EXPECT_EQ(snake_name(KernelOperation::A2AOpenChannel), "a2_a_open_channel");
  EXPECT_EQ(pascal_name(KernelOperation::A2AOpenChannel), "A2AOpenChannel");
  EXPECT_EQ(snake_name(KernelOperation::A2AUpdateTaskState),
            "a2_a_update_task_state");
  EXPECT_EQ(snake_name(KernelOperation::GetContextPressure),
            "get_context_pressure");
  EXPECT_EQ(snake_name(KernelOperation::LlmSchedulerConfig),
            "llm_scheduler_config");
  // Values count from 0 in declaration order: five agent operations and mem_alloc take 0 to 5, so
  // MemWrite is 6, and TrimContextWindow is 52, last but one of 54. Inserting an operation before
  // either shifts its number.
  EXPECT_EQ(static_cast<int>(KernelOperation::MemWrite), 6);
  EXPECT_EQ(static_cast<int>(KernelOperation::TrimContextWindow), 52);
  EXPECT_EQ(to_string(AgentPhase::ReadOnly), "read_only");
  EXPECT_EQ(pascal_name(AgentPhase::ReadOnly), "ReadOnly");
  EXPECT_EQ(to_string(AgentStatus::Terminated), "terminated");
  EXPECT_EQ(to_string(AuditOutcome::Skipped), "skipped");
  EXPECT_EQ(snake_name(AgentPriority::RealTime), "real_time");
  EXPECT_EQ(snake_name(EvictionPolicy::SummarizeEvict), "summarize_evict");
  EXPECT_EQ(pascal_name(MountMode::ReadWrite), "ReadWrite");
}

// Reads `json` as an E; gives the variant's text or the error with its
// position.
template <TabledEnum E>
std::string read_as(std::string_view json) {
  JsonReader r(json);
  E value{};
  // The finish call runs only if the read succeeded, so a failed read reports its own error.
  if (!read_enum(r, value) || !r.finish()) return "error: " + r.error().to_string();
  return std::string(snake_name(value));
}

// Serves both as the tail of the unknown-variant message and as the expected result of
// enum_expected_variants. The names must stand in declaration order, the order of the table rows.
constexpr std::string_view kAllOperations =
    "one of `agent_register`, `agent_start`, `agent_suspend`, "
    "`agent_resume`, `agent_terminate`, `mem_alloc`, `mem_write`, "
    "`mem_read`, `mem_evict`, `mem_promote`, `mem_demote`, `mem_clear`, "
    "`mem_seal`, `session_create`, `session_close`, `session_compress`, "
    "`context_snapshot`, `context_restore`, `access_grant`, "
    "`access_revoke`, `access_check`, `garbage_collect`, `index_rebuild`, "
    "`integrity_check`, `port_create`, `port_bind`, `port_send`, "
    "`port_receive`, `port_close`, `port_delegate`, `tool_dispatch`, "
    "`send_signal`, `register_signal_handler`, `set_token_budget`, "
    "`record_token_usage`, `register_cgroup`, `record_compute_usage`, "
    "`llm_schedule`, `llm_dequeue`, `llm_scheduler_config`, "
    "`register_agent_did`, `revoke_agent_did`, `publish_agent_card`, "
    "`resolve_agent_card`, `mcp_register_bridge`, `mcp_invoke_tool`, "
    "`mcp_deregister_bridge`, `a2_a_open_channel`, `a2_a_send_message`, "
    "`a2_a_update_task_state`, `a2_a_close_channel`, `update_context`, "
    "`trim_context_window`, `get_context_pressure`";

TEST(KernelEnums, KernelOperationJson) {
  EXPECT_EQ(read_as<KernelOperation>("\"a2_a_open_channel\""),
            "a2_a_open_channel");
  // The error is placed at the closing quote: 16 characters of name and two quotes make column 18.
  EXPECT_EQ(read_as<KernelOperation>("\"a2a_open_channel\""),
            "error: unknown variant `a2a_open_channel`, expected " +
                std::string(kAllOperations) + " at line 1 column 18");
  EXPECT_EQ(enum_expected_variants<KernelOperation>(), kAllOperations);

  std::string out;
  JsonWriter w(out);
  write_enum(w, KernelOperation::A2AOpenChannel);
  EXPECT_EQ(out, "\"a2_a_open_channel\"");
}

TEST(KernelEnums, ReadingTheStringAndObjectForms) {
  struct Case {
    // Points to one instantiation of read_as, so a single table can mix enumeration types.
    std::string (*read)(std::string_view);
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {read_as<AgentPhase>, "\"read_only\"", "read_only"},
      {read_as<AgentPhase>, "\"Active\"",
       "error: unknown variant `Active`, expected one of `registered`, "
       "`active`, `suspended`, `read_only`, `terminating` at line 1 column 8"},
      {read_as<AgentPhase>, "\"running\"",
       "error: unknown variant `running`, expected one of `registered`, "
       "`active`, `suspended`, `read_only`, `terminating` at line 1 column 9"},
      {read_as<AgentStatus>, "\"running\"", "running"},
      {read_as<PortDirection>, "\"\\u0073end\"", "send"},
      {read_as<PortDirection>, "\"both\"",
       "error: unknown variant `both`, expected one of `send`, `receive`, "
       "`bidirectional` at line 1 column 6"},
      {read_as<MountMode>, "{\"read_only\": null}", "read_only"},
      {read_as<MountMode>, "{\"read_only\": 1}",
       "error: invalid type: integer `1`, expected unit at line 1 column 15"},
      {read_as<MountMode>, "{\"read_only\": null, \"sealed\": null}",
       "error: expected value at line 1 column 19"},
      {read_as<MountMode>, "{}", "error: expected value at line 1 column 2"},
      {read_as<AuditSeverity>, "3", "error: expected value at line 1 column 1"},
      {read_as<AuditOutcome>, "null",
       "error: expected value at line 1 column 1"},
      {read_as<EvictionPolicy>, "", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.json;
}

// Returns the display text, where a custom role has the prefix "custom:", so a custom role named
// reader can be told from the fixed one.
std::string read_role(std::string_view json) {
  JsonReader r(json);
  AgentRole role;
  if (!JsonCodec<AgentRole>::read(r, role) || !r.finish())
    return "error: " + r.error().to_string();
  return to_string(role);
}

std::string write_role(const AgentRole& role) {
  std::string out;
  JsonWriter w(out);
  JsonCodec<AgentRole>::write(w, role);
  return out;
}

TEST(AgentRole, JsonForms) {
  // Fixed roles take the string form or an object holding null; custom needs the object form with
  // a string, which may be empty. A second key fails at the comma, column 14 in the row with x.
  const std::pair<const char*, const char*> cases[] = {
      {"\"tool_agent\"", "tool_agent"},
      {"{\"admin\":null}", "admin"},
      {"{\"custom\": \"ops\"}", "custom:ops"},
      {"{\"custom\":\"reader\"}", "custom:reader"},
      {"{\"custom\":\"\"}", "custom:"},
      {"\"custom\"",
       "error: invalid type: unit variant, expected newtype variant at line 1 "
       "column 8"},
      {"{\"custom\": 5}",
       "error: invalid type: integer `5`, expected a string at line 1 column "
       "12"},
      {"{\"custom\": null}",
       "error: invalid type: null, expected a string at line 1 column 15"},
      {"{\"writer\": \"x\"}",
       "error: invalid type: string \"x\", expected unit at line 1 column 14"},
      {"\"root\"",
       "error: unknown variant `root`, expected one of `reader`, `writer`, "
       "`admin`, `tool_agent`, `auditor`, `compactor`, `custom` at line 1 "
       "column 6"},
      {"{\"custom\":\"a\",\"x\":1}", "error: expected value at line 1 column 14"},
      {"7", "error: expected value at line 1 column 1"},
  };
  for (const auto& [json, expected] : cases)
    EXPECT_EQ(read_role(json), expected) << json;
}

TEST(AgentRole, WriteAndDisplayTexts) {
  struct Case {
    AgentRole role;
    const char* json;
    const char* display;
  };
  // JSON escapes the quote, backslash and newline of a custom name, while the display text carries
  // them raw.
  const Case cases[] = {
      {AgentRole::Writer, "\"writer\"", "writer"},
      {AgentRole::ToolAgent, "\"tool_agent\"", "tool_agent"},
      {AgentRole::custom("ops"), "{\"custom\":\"ops\"}", "custom:ops"},
      {AgentRole::custom("a\"b\\c\n"), "{\"custom\":\"a\\\"b\\\\c\\n\"}",
       "custom:a\"b\\c\n"},
      {AgentRole::custom(""), "{\"custom\":\"\"}", "custom:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_role(c.role), c.json);
    EXPECT_EQ(to_string(c.role), c.display);
    // What is written reads back as the same role.
    const std::string written = write_role(c.role);
    JsonReader r(written);
    AgentRole back;
    // Stops the test on a failed read, since back would then hold no complete role to compare.
    ASSERT_TRUE(JsonCodec<AgentRole>::read(r, back));
    EXPECT_EQ(back, c.role);
  }
  // A custom role named like a fixed one is another role.
  EXPECT_NE(AgentRole::custom("reader"), AgentRole(AgentRole::Reader));
  EXPECT_EQ(AgentRole(), AgentRole(AgentRole::Reader));
}

}  // namespace
}  // namespace qel
