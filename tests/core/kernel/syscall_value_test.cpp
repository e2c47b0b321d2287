/*
 * Pins down the value a syscall gives back: its debug text, equality that looks at the variant as
 * well as the content, and packets that each value holds for itself. The packet rounds run on the
 * main thread, then on four threads at once, then on the main thread again, so they meet packets
 * kept from earlier rounds as well as threads that end.
 */
#include "core/kernel/syscall_value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qel {
namespace {

TEST(SyscallValueTest, DebugTextOfEachVariant) {
  ExecutionContext context;
  context.agent_pid = "pid:000001";
  struct Case {
    SyscallValue value;
    std::string want;
  };
  // Text is quoted and escaped in the result: the three characters s"1 come out as "s\"1", and a
  // line feed comes out as a backslash and an n.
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

  // Only the start is compared, so the rest of the record's fields can change without breaking
  // this test.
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
  // Compares addresses, not packets: the copy must have a packet of its own, which the next line
  // then finds equal in content.
  ASSERT_NE(copy.as_packet(), original.as_packet());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.kind(), SyscallValue::Kind::Packet);
  EXPECT_EQ(copy.as_error(), nullptr);

  // Same text, different variants.
  EXPECT_NE(SyscallValue::error("x"), SyscallValue::session_id("x"));
  EXPECT_NE(SyscallValue::count(1), SyscallValue::boolean(true));
}

MemPacket packet_named(const std::string& pipeline) {
  MemPacket packet;
  packet.pipeline_id = pipeline;
  // The forty dots bring "first 0" to 47 characters, too long for the usual in-place string
  // buffer, so the text owns heap memory that a wrong reuse would disturb.
  packet.content.payload = {{"text", pipeline + std::string(40, '.')}};
  return packet;
}

// A dropped packet is kept by its thread and written over by the next packet
// value: each value must hold exactly its own packet however values are
// made, copied, moved and dropped, also on a thread that ends holding one.
void make_and_drop_packet_values() {
  for (int round = 0; round < 3; ++round) {
    const MemPacket first_packet = packet_named("first " + std::to_string(round));
    SyscallValue first = SyscallValue::packet(first_packet);
    SyscallValue copy = first;
    {
      SyscallValue dropped = SyscallValue::packet(packet_named("dropped"));
      dropped.as_packet();
    }
    MemPacket big = packet_named("second");
    // The other packets here have no metadata or tags, so any left behind in a reused packet would
    // break a comparison in a later round.
    big.metadata["k"] = "v";
    big.content.tags = {"t1", "t2"};
    SyscallValue second = SyscallValue::packet_filled([&](MemPacket& out) { out = big; });
    SyscallValue moved = std::move(first);
    EXPECT_EQ(*moved.as_packet(), first_packet);
    EXPECT_EQ(*copy.as_packet(), first_packet);
    EXPECT_EQ(*second.as_packet(), big);
    // Assigns over a value that already holds a packet; the content must be replaced without the
    // two values sharing one.
    copy = second;
    EXPECT_EQ(*copy.as_packet(), big);
    EXPECT_NE(copy.as_packet(), second.as_packet());
  }
}

TEST(SyscallValueTest, PacketValuesStayWholeAcrossKeptPackets) {
  make_and_drop_packet_values();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(make_and_drop_packet_values);
  for (auto& t : threads) t.join();
  make_and_drop_packet_values();
}

}  // namespace
}  // namespace qel
