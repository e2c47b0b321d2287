#include "core/kernel/syscall_value.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(SyscallValueTest, DebugTextOfEachVariant) {
  ExecutionContext context;
  context.agent_pid = "pid:000001";
  struct Case {
    SyscallValue value;
    std::string want;
  };
  const Case cases[] = {
      {SyscallValue::none(), "None"},
      {SyscallValue::cid(Cid()), "Cid(Cid(baeaaaaa))"},
      {SyscallValue::agent_pid("pid:000001"), "AgentPid(\"pid:000001\")"},
      {SyscallValue::session_id("s\"1"), "SessionId(\"s\\\"1\")"},
      {SyscallValue::boolean(false), "Bool(false)"},
      {SyscallValue::count(3), "Count(3)"},
      {SyscallValue::error("Invalid payload"), "Error(\"Invalid payload\")"},
      {SyscallValue::error("a\nb\\"), "Error(\"a\\nb\\\\\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.value), c.want);

  const std::string ctx = debug_text(SyscallValue::context(context));
  EXPECT_TRUE(ctx.starts_with("Context(ExecutionContext { agent_pid: \"pid:000001\""))
      << ctx;
  EXPECT_TRUE(debug_text(SyscallValue::packet(MemPacket{}))
                  .starts_with("Packet(MemPacket { type_: "));
}

TEST(SyscallValueTest, CopiesOwnTheirRecordsAndCompareByContent) {
  MemPacket packet;
  packet.pipeline_id = "p";
  const SyscallValue original = SyscallValue::packet(packet);
  SyscallValue copy = original;
  ASSERT_NE(copy.as_packet(), original.as_packet());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.kind(), SyscallValue::Kind::Packet);
  EXPECT_EQ(copy.as_error(), nullptr);

  // Same text, different variants.
  EXPECT_NE(SyscallValue::error("x"), SyscallValue::session_id("x"));
  EXPECT_NE(SyscallValue::count(1), SyscallValue::boolean(true));
}

}  // namespace
}  // namespace qel
