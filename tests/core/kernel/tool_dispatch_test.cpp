/*
 * Sends ToolDispatch calls through the kernel fixture and checks how an agent's tool bindings and
 * namespace mounts decide them. Each case sets both on a new agent, makes one call and compares
 * the outcome, the audit entry and the returned value. Together the cases fix an order: a binding
 * must match the tool, then its mount must allow the call, and then the action must be admitted.
 * An admitted call returns its arguments as JSON text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// An empty action list admits any action, and a trailing star in a tool or action matches by
// prefix: "get*" admits "getx" but not "put".
ToolBinding binding(std::string tool, std::vector<std::string> actions,
                    std::string path = "", bool approval = false,
                    std::string classification = "internal") {
  ToolBinding b;
  b.tool_id = std::move(tool);
  b.allowed_actions = std::move(actions);
  b.namespace_path = std::move(path);
  b.requires_approval = approval;
  b.data_classification = std::move(classification);
  return b;
}

// The mount point is the same throughout because the cases turn on the source, which is matched
// against the binding's namespace path.
NamespaceMount mount(std::string source, MountMode mode) {
  return NamespaceMount{std::move(source), "/mnt", mode, {}};
}

class ToolDispatchTest : public KernelFixture {};

TEST_F(ToolDispatchTest, Decisions) {
  struct Case {
    std::string name;
    std::vector<ToolBinding> bindings;
    std::vector<NamespaceMount> mounts;
    std::string tool;
    std::string action;
    AuditOutcome outcome;
    // A successful call adds the binding's data classification, as in "t:a:internal"; a refused or
    // skipped one stops at "t:a".
    std::string target;
    std::optional<std::string> audit_error;
    // Compared as an error value in every case, successes included, since the arguments' text
    // comes back in that variant too.
    std::string value;
  };
  // The keys are given out of order on purpose: the JSON object sorts them, so the returned text
  // starts with "a", and the null member is kept.
  const JsonValue args = {{"z", 1}, {"a", nullptr}};
  const std::string args_text = R"({"a":null,"z":1})";
  // A mount on "tools" covers "tools/x" but not "toolsx", and the first covering mount in the list
  // decides. ReadOnly and Sealed refuse the call, while Execute and ReadWrite let it through. In
  // the last case the second binding admits "two", yet approval and classification come from the
  // first one that matches the tool, giving "t:two:public" with no approval asked.
  const Case cases[] = {
      {"no bindings", {}, {}, "t", "a", AuditOutcome::Denied, "t:a",
       "No tool binding for t:a", "Tool not bound"},
      {"prefix tool, any action", {binding("fs.*", {})}, {}, "fs.read", "x",
       AuditOutcome::Success, "fs.read:x:internal", std::nullopt, args_text},
      {"star tool", {binding("*", {"go"})}, {}, "anything", "go",
       AuditOutcome::Success, "anything:go:internal", std::nullopt, args_text},
      {"prefix action admitted", {binding("t", {"get*"})}, {}, "t", "getx",
       AuditOutcome::Success, "t:getx:internal", std::nullopt, args_text},
      {"prefix action refused", {binding("t", {"get*"})}, {}, "t", "put",
       AuditOutcome::Denied, "t:put", "No tool binding for t:put", "Tool not bound"},
      {"read-only mount", {binding("t", {}, "tools")}, {mount("tools", MountMode::ReadOnly)},
       "t", "a", AuditOutcome::Denied, "t:a", "Mount for tools is ReadOnly, not Execute",
       "Mount not Execute"},
      {"sealed parent mount", {binding("t", {}, "tools/x")}, {mount("tools", MountMode::Sealed)},
       "t", "a", AuditOutcome::Denied, "t:a", "Mount for tools/x is Sealed, not Execute",
       "Mount not Execute"},
      {"not a parent", {binding("t", {}, "toolsx")}, {mount("tools", MountMode::ReadOnly)},
       "t", "a", AuditOutcome::Success, "t:a:internal", std::nullopt, args_text},
      {"first covering mount decides",
       {binding("t", {}, "tools")},
       {mount("tools", MountMode::Execute), mount("tools", MountMode::ReadOnly)},
       "t", "a", AuditOutcome::Success, "t:a:internal", std::nullopt, args_text},
      {"read-write mount", {binding("t", {}, "tools")}, {mount("tools", MountMode::ReadWrite)},
       "t", "a", AuditOutcome::Success, "t:a:internal", std::nullopt, args_text},
      {"mount before action", {binding("t", {"only"}, "tools")},
       {mount("tools", MountMode::ReadOnly)}, "t", "other", AuditOutcome::Denied, "t:other",
       "Mount for tools is ReadOnly, not Execute", "Mount not Execute"},
      {"approval", {binding("t", {}, "", true)}, {}, "t", "a", AuditOutcome::Skipped, "t:a",
       "Tool t requires human approval", "Requires approval"},
      {"second binding admits, first decides",
       {binding("t", {"one"}, "", false, "public"), binding("t", {}, "", true, "secret")},
       {}, "t", "two", AuditOutcome::Success, "t:two:public", std::nullopt, args_text},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new agent for each case keeps bindings and mounts of earlier cases from affecting the
    // decision.
    const std::string a = add_active("agent" + std::to_string(n++), "ns:a");
    agent(a).tool_bindings = c.bindings;
    agent(a).namespace_mounts = c.mounts;
    // Taken after the bindings and mounts are set, so the last check shows that the dispatch
    // itself changes nothing in the agent's control block, whatever the outcome.
    const AgentControlBlock before = agent(a);
    const SyscallResult r =
        call(a, Op::ToolDispatch, payload::ToolDispatch{c.tool, c.action, args});
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.audit.target, c.target) << c.name;
    EXPECT_EQ(r.audit.error, c.audit_error) << c.name;
    EXPECT_EQ(r.value, SyscallValue::error(c.value)) << c.name;
    EXPECT_EQ(agent(a), before) << c.name;
  }
}

TEST_F(ToolDispatchTest, NullArgumentsComeBackAsNull) {
  const std::string a = add_active("alpha", "ns:a");
  agent(a).tool_bindings = {binding("t", {})};
  const SyscallResult r =
      call(a, Op::ToolDispatch, payload::ToolDispatch{"t", "a", nullptr});
  // Null arguments are still written out as JSON, giving the text "null" rather than an empty one.
  EXPECT_EQ(r.value, SyscallValue::error("null"));
}

}  // namespace
}  // namespace qel
