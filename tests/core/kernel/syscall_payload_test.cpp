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

// A record that counts how often it was copied or moved.
struct Counted {
  static inline int copies = 0;
  static inline int moves = 0;
  explicit Counted(std::string text) : text(std::move(text)) {}
  Counted(const Counted& other) : text(other.text) { ++copies; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++moves; }
  Counted& operator=(const Counted&) = delete;
  std::string text;
};

TEST(SyscallPayload, MadeByBuildsTheRecordWhereThePayloadKeepsIt) {
  Counted::copies = Counted::moves = 0;
  SyscallPayload made = SyscallPayload::made_by([] { return Counted("in place"); });
  SyscallPayload moved = std::move(made);
  EXPECT_EQ(Counted::copies, 0);
  EXPECT_EQ(Counted::moves, 0);
  ASSERT_NE(moved.get_if<Counted>(), nullptr);
  EXPECT_EQ(moved.get_if<Counted>()->text, "in place");
  EXPECT_EQ(moved.get_if<payload::MemWrite>(), nullptr);

  // A payload given a record takes it with one move.
  SyscallPayload given = Counted("given");
  EXPECT_EQ(Counted::moves, 1);

  SyscallPayload write =
      SyscallPayload::made_by([] { return payload::MemWrite{text_packet("made")}; });
  EXPECT_EQ(text_of(write), "made");
  SyscallPayload copy = write;
  EXPECT_EQ(text_of(copy), "made");
}

}  // namespace
}  // namespace qel
