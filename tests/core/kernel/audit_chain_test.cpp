#include "core/kernel/audit_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "kernel_state_text.h"

namespace qel {
namespace {

TEST(AuditHashTest, HashesTheFiveJoinedParts) {
  KernelAuditEntry entry;
  entry.audit_id = "audit:00000001";
  entry.timestamp = 1700000000000;
  entry.operation = KernelOperation::AgentRegister;
  entry.agent_pid = "pid:000001";
  entry.outcome = AuditOutcome::Success;
  EXPECT_EQ(audit_hash_text(entry),
            "audit:00000001:1700000000000:AgentRegister:pid:000001:Success");
  EXPECT_EQ(sha256_hex(audit_hash_text(entry)),
            "bdc03220418be358a435ae52c894088e06ef6123223f5afd0df6b269dbf45e03");

  // Target, error and reason are not hashed; operation and outcome are
  // written by their variant names, the timestamp signed.
  KernelAuditEntry other = entry;
  other.target = "x";
  other.error = "y";
  other.reason = "z";
  EXPECT_EQ(audit_hash_text(other), audit_hash_text(entry));
  other.operation = KernelOperation::MemWrite;
  other.outcome = AuditOutcome::Denied;
  other.timestamp = -5;
  EXPECT_EQ(audit_hash_text(other),
            "audit:00000001:-5:MemWrite:pid:000001:Denied");
}

// The in-place writers give the same texts as the returning forms, whatever
// a reused buffer held before, including the extreme timestamps.
TEST(AuditHashTest, InPlaceWritersReplaceWhatTheBufferHeld) {
  struct Case {
    int64_t timestamp;
    std::string pid;
    const char* expected;
  };
  const Case cases[] = {
      {0, "pid:000001", "audit:00000007:0:MemRead:pid:000001:Failed"},
      {INT64_MAX, "p", "audit:00000007:9223372036854775807:MemRead:p:Failed"},
      {INT64_MIN, "", "audit:00000007:-9223372036854775808:MemRead::Failed"},
  };
  std::string text(300, '#');
  std::string digest = "stale";
  for (const Case& c : cases) {
    KernelAuditEntry entry;
    entry.audit_id = "audit:00000007";
    entry.timestamp = c.timestamp;
    entry.operation = KernelOperation::MemRead;
    entry.agent_pid = c.pid;
    entry.outcome = AuditOutcome::Failed;
    write_audit_hash_text(entry, text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(audit_hash_text(entry), c.expected);
    write_sha256_hex(text, digest);
    EXPECT_EQ(digest, sha256_hex(c.expected));
  }
  // SHA-256 of the empty text.
  write_sha256_hex("", digest);
  EXPECT_EQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class AuditLogTest : public KernelFixture {};

TEST_F(AuditLogTest, FirstEntryOfAKernel) {
  clock->wall = 1700000000000;
  const std::string pid = add("alpha", "ns:alpha");
  ASSERT_EQ(pid, "pid:000001");
  const KernelAuditEntry& first = kernel.audit_log().front();
  EXPECT_EQ(first.audit_id, "audit:00000001");
  EXPECT_EQ(first.timestamp, 1700000000000);
  EXPECT_FALSE(first.before_hash.has_value());
  EXPECT_EQ(first.after_hash,
            "bdc03220418be358a435ae52c894088e06ef6123223f5afd0df6b269dbf45e03");
  EXPECT_EQ(kernel.last_audit_hash(), first.after_hash);
  EXPECT_EQ(first.severity, AuditSeverity::Info);
  EXPECT_TRUE(first.duration_us.has_value());
}

TEST_F(AuditLogTest, EntriesChainAndIdsHaveNoGaps) {
  const std::string a = add("alpha", "ns:alpha");
  // Refused by the phase check: not appended, no id used.
  const SyscallResult refused = write(a, packet("x"));
  ASSERT_EQ(refused.outcome, AuditOutcome::Denied);
  EXPECT_EQ(kernel.audit_log().size(), 1u);
  EXPECT_EQ(kernel.next_audit_id(), 2u);
  call(a, KernelOperation::AgentStart);

  const auto& log = kernel.audit_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].audit_id, "audit:00000002");
  EXPECT_EQ(log[1].before_hash, log[0].after_hash);
  EXPECT_EQ(log[1].after_hash, sha256_hex(audit_hash_text(log[1])));
}

TEST_F(AuditLogTest, DurationComesFromTheMonotonicClock) {
  const std::string a = add("alpha", "ns:alpha");
  // The start instant is taken at dispatch; the clock does not move, so
  // the entry records zero microseconds.
  EXPECT_EQ(call(a, KernelOperation::AgentStart).audit.duration_us, 0u);
}

TEST_F(AuditLogTest, IdsGrowPastEightDigits) {
  KernelTestAccess::set_next_audit_id(kernel, 99999999);
  add("alpha", "ns:alpha");
  add("beta", "ns:beta");
  EXPECT_EQ(kernel.audit_log()[0].audit_id, "audit:99999999");
  EXPECT_EQ(kernel.audit_log()[1].audit_id, "audit:100000000");
}

TEST_F(AuditLogTest, CapMovesTheOldestEntriesToTheArchive) {
  ASSERT_EQ(kernel.audit_cap(), 100000u);
  const std::string a = add_active("alpha", "ns:alpha");  // two entries
  for (int i = 0; i < 99998; ++i)
    call(a, KernelOperation::AccessCheck, payload::AccessCheck{"ns:alpha", "read"});
  ASSERT_EQ(kernel.audit_log().size(), 100000u);
  EXPECT_EQ(kernel.archived_count(), 0u);
  const std::string hash_before = *kernel.last_audit_hash();

  call(a, KernelOperation::AccessCheck, payload::AccessCheck{"ns:alpha", "read"});
  EXPECT_EQ(kernel.audit_log().size(), 100000u);
  EXPECT_EQ(kernel.audit_log().front().audit_id, "audit:00000002");
  ASSERT_EQ(kernel.audit_archive().size(), 1u);
  EXPECT_EQ(kernel.audit_archive().front().audit_id, "audit:00000001");
  EXPECT_EQ(kernel.archived_count(), 1u);
  EXPECT_EQ(kernel.audit_log().back().audit_id, "audit:00100001");
  EXPECT_EQ(kernel.audit_log().back().before_hash, hash_before);
  // The chain links across into the archive.
  EXPECT_EQ(kernel.audit_log().front().before_hash,
            kernel.audit_archive().front().after_hash);
}

// Every entry the kernel moves out of a small log reads back from the
// archive equal to the entry its call returned, whatever the call filled in.
TEST_F(AuditLogTest, ArchivedEntriesEqualTheEntriesTheCallsReturned) {
  KernelTestAccess::set_audit_cap(kernel, 2);
  std::vector<KernelAuditEntry> returned;
  const auto keep = [&returned](SyscallResult r) { returned.push_back(std::move(r.audit)); };
  const std::string a = add("alpha", "ns:alpha");
  returned.push_back(kernel.audit_log().back());
  keep(call(a, KernelOperation::AgentStart, {}, "started by hand"));
  clock->wall = -7;
  clock->advance_mono(std::chrono::microseconds(300));
  keep(write(a, packet("one")));
  keep(write(a, packet("two", "ns:elsewhere")));  // denied, with an error text
  clock->wall = 1700000000123;
  keep(read(a, Cid()));                           // failed, the default identifier
  keep(call("pid:999999", KernelOperation::MemRead, payload::MemRead{Cid()}));
  keep(call(a, KernelOperation::AccessCheck, payload::MemWrite{packet("x")}));
  keep(write(a, packet("three")));
  keep(write(a, packet("four")));

  ASSERT_EQ(kernel.audit_archive().size() + kernel.audit_log().size(), returned.size());
  std::size_t i = 0;
  for (const KernelAuditEntry& e : kernel.audit_archive()) EXPECT_EQ(e, returned[i++]) << i;
  for (const KernelAuditEntry& e : kernel.audit_log()) EXPECT_EQ(e, returned[i++]) << i;
}

// A cap lowered below the log's length moves the oldest entries past it to
// the archive as it is set, so preparing the next entry changes nothing:
// dropped, it leaves the kernel as it was; committed, it moves at most the
// one entry its own append pushes out.
TEST_F(AuditLogTest, ALoweredCapTakesEffectAsItIsSet) {
  for (const uint64_t cap : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{5}, uint64_t{9}}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    Kernel k(clock);
    for (const char* name : {"a", "b", "c", "d", "e"})
      k.commit(k.prepare_audit(KernelOperation::AgentRegister, name, std::nullopt,
                               AuditOutcome::Success, std::nullopt, std::nullopt, std::nullopt),
               0);
    const std::vector<KernelAuditEntry> entries(k.audit_log().begin(), k.audit_log().end());
    KernelTestAccess::set_audit_cap(k, cap);
    const std::size_t kept = std::min<std::size_t>(cap, entries.size());
    ASSERT_EQ(k.audit_log().size(), kept);
    ASSERT_EQ(k.audit_archive().size(), entries.size() - kept);
    EXPECT_EQ(k.archived_count(), entries.size() - kept);
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(i < entries.size() - kept ? k.audit_archive()[i]
                                          : k.audit_log()[i - (entries.size() - kept)],
                entries[i])
          << i;

    const std::string before = kernel_state_text(k);
    static_cast<void>(k.prepare_audit(KernelOperation::MemRead, "f", std::nullopt,
                                      AuditOutcome::Success, std::nullopt, std::nullopt,
                                      std::nullopt));
    EXPECT_EQ(kernel_state_text(k), before);
    k.commit(k.prepare_audit(KernelOperation::MemRead, "f", std::nullopt, AuditOutcome::Success,
                             std::nullopt, std::nullopt, std::nullopt),
             0);
    EXPECT_EQ(k.audit_log().size(), cap == 0 ? 0 : std::min<std::size_t>(cap, kept + 1));
    EXPECT_EQ(k.audit_log().size() + k.audit_archive().size(), entries.size() + 1);
  }
}

// A log capped at 0 sends each entry straight to the archive, prepared
// before the duration of its call is known: it reads back with the duration
// it was committed with, whatever the size of that number.
TEST_F(AuditLogTest, ALogCappedAtZeroArchivesEachEntryWithItsDuration) {
  KernelTestAccess::set_audit_cap(kernel, 0);
  const std::string a = add("alpha", "ns:alpha");
  std::vector<KernelAuditEntry> returned;
  for (const uint64_t duration : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 40,
                                  std::numeric_limits<uint64_t>::max(), uint64_t{5}}) {
    returned.push_back(
        kernel.commit(kernel.prepare_audit(KernelOperation::MemRead, a, "ns:alpha",
                                           AuditOutcome::Success, std::nullopt, std::nullopt,
                                           std::nullopt),
                      duration));
    ASSERT_EQ(returned.back().duration_us, duration);
  }
  EXPECT_TRUE(kernel.audit_log().empty());
  ASSERT_EQ(kernel.audit_archive().size(), returned.size() + 1);  // and the agent's registration
  for (std::size_t i = 0; i < returned.size(); ++i)
    EXPECT_EQ(kernel.audit_archive()[i + 1], returned[i]) << i;
}

}  // namespace
}  // namespace qel
