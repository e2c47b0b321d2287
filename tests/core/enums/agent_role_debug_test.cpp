/*
 * Checks how an AgentRole prints, alone and in a list: fixed roles show a bare name, custom roles
 * show Custom with the name quoted, even when empty.
 */
#include "core/enums/agent_role_debug.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(AgentRole, DebugText) {
  // Control characters in a name print as escapes, so a newline becomes a backslash and n and the
  // output stays on one line.
  const std::pair<AgentRole, const char*> cases[] = {
      {AgentRole::Reader, "Reader"},
      {AgentRole::ToolAgent, "ToolAgent"},
      {AgentRole::custom("ops"), "Custom(\"ops\")"},
      {AgentRole::custom(""), "Custom(\"\")"},
      {AgentRole::custom("a\"b\\c\n\t"), "Custom(\"a\\\"b\\\\c\\n\\t\")"},
  };
  for (const auto& [role, expected] : cases) {
    std::string out;
    DebugFormat<AgentRole>::append(out, role);
    EXPECT_EQ(out, expected);
  }
  // Tables and lists holding a role pick the same rendering up.
  std::string list;
  append_debug(list, std::vector<AgentRole>{AgentRole::Admin,
                                            AgentRole::custom("x")});
  EXPECT_EQ(list, "[Admin, Custom(\"x\")]");
}

}  // namespace
}  // namespace qel
