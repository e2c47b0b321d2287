#include "core/kernel/syscall_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/kernel/syscall_payloads.h"

namespace qel {
namespace {

MemPacket text_packet(const std::string& text) {
  return MemPacket::create(PacketType::Input, JsonValue{{"text", text}}, Cid(), "u", "p",
                           Source{SourceKind::User, "u"}, 7);
}

const std::string& text_of(const SyscallPayload& payload) {
  return payload.get_if<payload::MemWrite>()->packet.content.payload["text"]
      .get_ref<const std::string&>();
}

// Holder blocks are handed from one payload to the next within a thread:
// each record must stay whole however payloads are made, copied, moved and
// dropped, also on a thread that ends with a spare block in hand.
void build_and_drop_payloads() {
  for (int round = 0; round < 3; ++round) {
    SyscallPayload first = payload::MemWrite{text_packet("first " + std::to_string(round))};
    SyscallPayload copy = first;
    {
      SyscallPayload dropped = payload::MemWrite{text_packet("dropped")};
      EXPECT_EQ(text_of(dropped), "dropped");
    }
    SyscallPayload second = payload::MemWrite{text_packet(std::string(300, 's'))};
    SyscallPayload moved = std::move(first);
    EXPECT_EQ(text_of(moved), "first " + std::to_string(round));
    EXPECT_EQ(text_of(copy), "first " + std::to_string(round));
    EXPECT_EQ(text_of(second), std::string(300, 's'));
    copy = second;
    EXPECT_EQ(text_of(copy), std::string(300, 's'));
    SyscallPayload other = payload::MemRead{Cid()};
    EXPECT_EQ(other.get_if<payload::MemWrite>(), nullptr);
    EXPECT_EQ(other.get_if<payload::MemRead>()->cid, Cid());
  }
}

TEST(SyscallPayload, RecordsStayWholeAcrossReusedHolders) {
  build_and_drop_payloads();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(build_and_drop_payloads);
  for (auto& t : threads) t.join();
  build_and_drop_payloads();
}

}  // namespace
}  // namespace qel
