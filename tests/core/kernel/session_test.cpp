/*
 * Checks how sessions are created, closed and compressed, by making calls and then reading the
 * session table, the agents' lists of active sessions and the audit record. The kernel keeps
 * sessions in one table by id, while each agent holds its own list of active ids, and the two can
 * differ. A packet written with a session id enters both the session's own list and an index by
 * session, which compression treats differently. The clock is set by hand wherever a time is
 * compared.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class SessionTest : public KernelFixture {};

TEST_F(SessionTest, CreateRecordsTheSessionAndItsParent) {
  const std::string a = add_active("alpha", "ns:alpha");
  clock->wall = 4242;
  SyscallResult r = call(a, Op::SessionCreate, payload::SessionCreate{"s1", "chat", {}});
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::session_id("s1"));
  EXPECT_EQ(r.audit.target, "s1");
  const SessionEnvelope& s = kernel.sessions().at("s1");
  EXPECT_EQ(s.agent_id, a);
  // The payload names no namespace; the session takes that of the agent that creates it.
  EXPECT_EQ(s.namespace_, "ns:alpha");
  EXPECT_EQ(s.label, "chat");
  EXPECT_EQ(s.started_at, 4242);
  EXPECT_EQ(agent(a).last_active_at, 4242);
  EXPECT_EQ(s.tier, MemoryTier::Hot);
  EXPECT_EQ(s.scope, MemoryScope::Episodic);
  EXPECT_EQ(agent(a).active_sessions, std::vector<std::string>{"s1"});

  call(a, Op::SessionCreate, payload::SessionCreate{"s2", {}, "s1"});
  // A parent that does not exist is no error: its name is stored in "s3" as given, and no other
  // session gains a child.
  call(a, Op::SessionCreate, payload::SessionCreate{"s3", {}, "nobody"});
  EXPECT_EQ(kernel.sessions().at("s1").child_session_ids,
            std::vector<std::string>{"s2"});
  EXPECT_EQ(kernel.sessions().at("s3").parent_session_id, "nobody");
}

TEST_F(SessionTest, CreateWithAnExistingIdChangesNothing) {
  const std::string a = add_active("alpha", "ns:alpha");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  // Gives the session some content, so that a second create that started it afresh would show in
  // the comparison.
  stored(a, packet("x", std::nullopt, "s1"));
  const SessionEnvelope before = kernel.sessions().at("s1");
  const SyscallResult r =
      call(a, Op::SessionCreate, payload::SessionCreate{"s1", "new", {}});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, "s1");
  EXPECT_EQ(r.audit.error, "Session s1 already exists");
  EXPECT_EQ(r.value, SyscallValue::error("Session already exists"));
  EXPECT_EQ(kernel.sessions().at("s1"), before);
  // The refused create must not add the id a second time.
  EXPECT_EQ(agent(a).active_sessions, std::vector<std::string>{"s1"});
}

TEST_F(SessionTest, CloseOutcomes) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string b = add_active("beta", "ns:beta");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  // Creating the session put its id only in alpha's list. It is added to beta's by hand, so that
  // the close has something to remove from the caller's list.
  agent(b).active_sessions.push_back("s1");
  clock->wall = 777;

  // An agent that did not create the session can close it. Only the caller's list loses the id, so
  // alpha still has it afterwards.
  SyscallResult r = call(b, Op::SessionClose, payload::SessionClose{"s1"});
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::session_id("s1"));
  EXPECT_EQ(kernel.sessions().at("s1").ended_at, 777);
  EXPECT_TRUE(agent(b).active_sessions.empty());
  EXPECT_EQ(agent(a).active_sessions, std::vector<std::string>{"s1"});

  // A later time, so that a second close which overwrote ended_at would leave 888 instead of 777.
  clock->wall = 888;
  r = call(b, Op::SessionClose, payload::SessionClose{"s1"});
  // Closing twice is Skipped, not Failed: the reason stands only in the audit record and the
  // caller gets no error value.
  EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
  EXPECT_EQ(r.audit.error, "Session already closed");
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(kernel.sessions().at("s1").ended_at, 777);

  r = call(b, Op::SessionClose, payload::SessionClose{"nope"});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, "nope");
  EXPECT_EQ(r.audit.error, "Session nope not found");
  EXPECT_EQ(r.value, SyscallValue::error("Session not found"));
}

TEST_F(SessionTest, CompressKeepsEarlierEvictedIdentifiers) {
  const std::string a = add_active("alpha", "ns:alpha");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  std::vector<Cid> first;
  for (int i = 0; i < 3; ++i) {
    clock->wall += 1;
    first.push_back(stored(a, packet("p" + std::to_string(i), std::nullopt, "s1")));
  }
  clock->wall = 9000;
  SyscallResult r = call(a, Op::SessionCompress,
                         payload::SessionCompress{"s1", "summarize", "three"});
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::session_id("s1"));
  const SessionEnvelope& s = kernel.sessions().at("s1");
  ASSERT_TRUE(s.compression.has_value());
  EXPECT_EQ(s.compression->algorithm, "summarize");
  EXPECT_EQ(s.compression->original_count, 3u);
  EXPECT_EQ(s.compression->compressed_count, 1u);
  EXPECT_EQ(s.compression->evicted_cids, first);
  // The ratio is the compressed count over the original count, here 1 / 3, and must match exactly
  // as a float.
  EXPECT_EQ(s.compression->ratio, 1.0f / 3.0f);
  EXPECT_EQ(s.compression->compressed_at, 9000);
  EXPECT_EQ(s.compression->compressor_agent, a);
  EXPECT_EQ(s.summary, "three");
  EXPECT_TRUE(s.packet_cids.empty());
  // Compression empties the session's own list but leaves the index as it was, so the three
  // packets are still listed there.
  EXPECT_EQ(kernel.session_index().at("s1").size(), 3u);

  clock->wall += 1;
  const Cid later = stored(a, packet("p3", std::nullopt, "s1"));
  // Only "p3" is in the session's list by now. The evicted identifiers grow from three to four,
  // while original_count covers this run alone and is 1.
  call(a, Op::SessionCompress, payload::SessionCompress{"s1", "again", "four"});
  std::vector<Cid> all = first;
  all.push_back(later);
  EXPECT_EQ(kernel.sessions().at("s1").compression->evicted_cids, all);
  EXPECT_EQ(kernel.sessions().at("s1").compression->original_count, 1u);

  // A compression with nothing to compress.
  call(a, Op::SessionCreate, payload::SessionCreate{"empty", {}, {}});
  call(a, Op::SessionCompress, payload::SessionCompress{"empty", "x", "y"});
  // With no packets the ratio would be a division by zero; it is set to 1 instead.
  EXPECT_EQ(kernel.sessions().at("empty").compression->ratio, 1.0f);
  EXPECT_EQ(kernel.sessions().at("empty").compression->original_count, 0u);

  r = call(a, Op::SessionCompress, payload::SessionCompress{"nope", "x", "y"});
  EXPECT_EQ(r.audit.error, "Session nope not found");
  EXPECT_EQ(r.value, SyscallValue::error("Session not found"));
}

}  // namespace
}  // namespace qel
