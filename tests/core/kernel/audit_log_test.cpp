// The live audit log hands back every entry the kernel gave it exactly,
// whichever fields it filled and however long its texts, and moves its
// oldest entries to the archive unchanged.
#include "core/kernel/audit_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/cid/sha256.h"
#include "core/kernel/audit_archive.h"
#include "core/kernel/audit_chain.h"
#include "core/kernel/kernel_ids.h"

namespace qel {
namespace {

// Numbers, chains and hashes entries as the kernel does, and appends each
// to a log and to a model of it.
class Chain {
 public:
  KernelAuditEntry base() {
    KernelAuditEntry e;
    e.timestamp = 1700000000000 + static_cast<int64_t>(next_id_);
    e.operation = KernelOperation::MemWrite;
    e.agent_pid = "pid:000001";
    e.outcome = AuditOutcome::Success;
    e.duration_us = 12;
    return e;
  }

  // Completes `e` as the kernel would under id `id` and appends it.
  void append(KernelAuditEntry e, uint64_t id) {
    e.audit_id = format_audit_id(id);
    e.before_hash.reset();
    if (last_) write_lower_hex(*last_, e.before_hash.emplace());
    const std::string text = audit_hash_text(e);
    const Sha256Digest after = sha256(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    write_lower_hex(after, e.after_hash.emplace());
    log.push_back(e, id, last_, after);
    model.push_back(std::move(e));
    last_ = after;
  }
  void append(KernelAuditEntry e) { append(std::move(e), next_id_++); }

  void move_front() {
    log.move_front_to(archive);
    archived.push_back(model.front());
    model.pop_front();
  }

  void expect_equal() const {
    ASSERT_EQ(log.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(log[i], model[i]) << i;
      ASSERT_EQ(log.agent_pid_at(i), model[i].agent_pid) << i;
    }
    ASSERT_EQ(archive.size(), archived.size());
    for (std::size_t i = 0; i < archived.size(); ++i) ASSERT_EQ(archive[i], archived[i]) << i;
  }

  AuditLog log;
  AuditArchive archive;
  std::deque<KernelAuditEntry> model;
  std::vector<KernelAuditEntry> archived;

 private:
  uint64_t next_id_ = 1;
  std::optional<Sha256Digest> last_;
};

TEST(LiveAuditLogTest, EveryFieldReadsBackExactly) {
  const std::string cid_text =
      Cid::new_v1(kCodecDagCbor, Multihash::wrap(kHashSha256, sha256({}))).to_string();
  using Set = void (*)(KernelAuditEntry&);
  const Set cases[] = {
      [](KernelAuditEntry&) {},
      [](KernelAuditEntry& e) { e.agent_pid = ""; },
      [](KernelAuditEntry& e) { e.agent_pid = std::string(22, 'p'); },  // fits the slot
      [](KernelAuditEntry& e) { e.agent_pid = std::string(23, 'q'); },  // kept beside it
      [](KernelAuditEntry& e) { e.agent_pid = std::string(300, 'r'); },
      [](KernelAuditEntry& e) { e.target = ""; },
      [](KernelAuditEntry& e) { e.target = std::string(64, 't'); },
      [](KernelAuditEntry& e) { e.target = std::string(65, 'u'); },
      [](KernelAuditEntry& e) { e.target = std::string(1000, 'v'); },
      [](KernelAuditEntry& e) { e.target = "pid:000002"; },
      [](KernelAuditEntry& e) { e.reason = "cross_agent_read:src_ns=ns:a"; },
      [](KernelAuditEntry& e) { e.reason = ""; },
      [](KernelAuditEntry& e) { e.error = "Agent pid:000001 lacks write access"; },
      [](KernelAuditEntry& e) { e.vakya_id = "v-1"; },
      [](KernelAuditEntry& e) {
        e.agent_pid = std::string(40, 'w');
        e.target = std::string(70, 'x');
        e.reason = "r";
        e.error = "e";
        e.vakya_id = "v";
      },
      [](KernelAuditEntry& e) { e.timestamp = std::numeric_limits<int64_t>::min(); },
      [](KernelAuditEntry& e) { e.timestamp = std::numeric_limits<int64_t>::max(); },
      [](KernelAuditEntry& e) { e.duration_us = 0; },
      [](KernelAuditEntry& e) { e.duration_us = std::numeric_limits<uint64_t>::max(); },
      [](KernelAuditEntry& e) { e.operation = KernelOperation::A2ACloseChannel; },
      [](KernelAuditEntry& e) { e.outcome = AuditOutcome::Denied; },
      [](KernelAuditEntry& e) { e.outcome = AuditOutcome::Pending; },
  };
  Chain chain;
  for (const Set set : cases) {
    KernelAuditEntry e = chain.base();
    set(e);
    chain.append(std::move(e));
  }
  KernelAuditEntry with_cid = chain.base();
  with_cid.target = cid_text;
  chain.append(with_cid);
  chain.append(chain.base(), 99999999);
  chain.append(chain.base(), 100000000);
  chain.append(chain.base(), std::numeric_limits<uint64_t>::max());
  chain.expect_equal();
  EXPECT_FALSE(chain.log.front().before_hash.has_value());
  EXPECT_EQ(chain.log.back(), chain.model.back());

  std::size_t i = 0;
  for (const KernelAuditEntry& e : chain.log) EXPECT_EQ(e, chain.model[i++]);
  EXPECT_EQ(i, chain.model.size());

  // Moved out, the same entries read back from the archive.
  while (!chain.log.empty()) chain.move_front();
  chain.expect_equal();
}

// A fixed-seed run of appends and moves across many chunks, against a plain
// list of whole entries; the chain links across into the archive.
TEST(LiveAuditLogTest, AppendsAndMovesMatchAPlainList) {
  std::mt19937_64 random(21);
  Chain chain;
  for (int step = 0; step < 6000; ++step) {
    const uint64_t roll = random() % 100;
    if (roll < 40 && !chain.log.empty()) {
      chain.move_front();
      if (!chain.log.empty()) {
        ASSERT_EQ(chain.log.front().before_hash, chain.archived.back().after_hash);
      }
      continue;
    }
    KernelAuditEntry e = chain.base();
    e.timestamp += static_cast<int64_t>(random() % 5000) - 2500;
    if (roll % 3 == 0) e.target = "pid:" + std::to_string(roll);
    if (roll % 7 == 0) e.reason = std::string(roll, 'r');
    if (roll % 11 == 0) e.agent_pid = std::string(roll, 'p');
    e.outcome = static_cast<AuditOutcome>(roll % 5);
    chain.append(std::move(e));
  }
  chain.expect_equal();
  ASSERT_GT(chain.archived.size(), 1024u);
}

// A move prepared and then dropped, as when the change it was prepared for
// fails, leaves the log and the archive reading as they did, and the move
// that follows takes its place, across the archive's blocks as well.
TEST(LiveAuditLogTest, AMovePreparedAndDroppedLeavesNoTrace) {
  const std::string cid_text =
      Cid::new_v1(kCodecDagCbor, Multihash::wrap(kHashSha256, sha256({}))).to_string();
  std::mt19937_64 random(5);
  Chain chain;
  for (int step = 0; step < 8000; ++step) {
    const uint64_t roll = random() % 100;
    if (roll < 45 && !chain.log.empty()) {
      { AuditLog::PreparedMoveFront dropped = chain.log.prepare_move_front(chain.archive); }
      ASSERT_EQ(chain.log.size(), chain.model.size());
      ASSERT_EQ(chain.archive.size(), chain.archived.size());
      if (!chain.archived.empty()) {
        ASSERT_EQ(chain.archive.back(), chain.archived.back());
      }
      if (roll % 2 == 0) chain.move_front();
      continue;
    }
    KernelAuditEntry e = chain.base();
    if (roll % 2 == 0) e.target = cid_text;  // packed as its bytes
    if (roll % 5 == 0) e.error = std::string(roll * 20, 'e');
    e.duration_us = random() >> (roll % 64);
    chain.append(std::move(e));
  }
  chain.expect_equal();
  ASSERT_GT(chain.archived.size(), 1500u);  // more than one block's worth
}

// The counts a tally must hold for `entries`, found by walking them.
AuditTally recount(const std::deque<KernelAuditEntry>& entries) {
  AuditTally tally;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const KernelAuditEntry& e = entries[i];
    tally.add(e.operation, e.outcome, e.vakya_id.has_value(),
              i > 0 && e.timestamp < entries[i - 1].timestamp);
  }
  return tally;
}

void expect_same_counts(const AuditTally& a, const AuditTally& b) {
  EXPECT_EQ(a.entries(), b.entries());
  EXPECT_EQ(a.with_vakya_id(), b.with_vakya_id());
  EXPECT_EQ(a.stamped_backwards(), b.stamped_backwards());
  for (std::size_t o = 0; o < 5; ++o) {
    const auto outcome = static_cast<AuditOutcome>(o);
    EXPECT_EQ(a.with_outcome(outcome), b.with_outcome(outcome)) << o;
  }
  for (std::size_t op = 0; op < kKernelOperationCount; ++op) {
    const auto operation = static_cast<KernelOperation>(op);
    EXPECT_EQ(a.with_operation(operation), b.with_operation(operation)) << op;
    EXPECT_EQ(a.succeeded(operation), b.succeeded(operation)) << op;
  }
}

// Snapshots taken along a fixed-seed run of appends and moves keep reading
// the entries and counts they were taken with, after the log has moved on
// past them and reused its emptied chunks; the log's own counts follow its
// entries throughout.
TEST(LiveAuditLogTest, SnapshotsHoldTheirEntriesAndCounts) {
  std::mt19937_64 random(7);
  Chain chain;
  struct Taken {
    std::shared_ptr<const AuditLog> snapshot;
    std::deque<KernelAuditEntry> entries;
  };
  std::vector<Taken> taken;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t roll = random() % 100;
    if (roll < 45 && !chain.log.empty()) {
      chain.move_front();
    } else {
      KernelAuditEntry e = chain.base();
      e.timestamp += static_cast<int64_t>(random() % 5000) - 2500;
      e.operation = static_cast<KernelOperation>(roll % kKernelOperationCount);
      e.outcome = static_cast<AuditOutcome>(roll % 5);
      if (roll % 4 == 0) e.vakya_id = "v";
      if (roll % 6 == 0) e.error = "error " + std::to_string(step);
      if (roll % 9 == 0) e.target = std::string(70 + roll, 't');  // kept beside the slot
      chain.append(std::move(e));
    }
    if (step % 997 == 0) taken.push_back({chain.log.snapshot(), chain.model});
  }
  // Every chunk of the early snapshots has left the log by now.
  while (chain.log.size() > 3) chain.move_front();
  for (int i = 0; i < 2000; ++i) chain.append(chain.base());
  ASSERT_GT(chain.archived.size(), 4 * 512u);

  expect_same_counts(chain.log.tally(), recount(chain.model));
  for (const Taken& t : taken) {
    const AuditLog& snapshot = *t.snapshot;
    ASSERT_EQ(snapshot.size(), t.entries.size());
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
      ASSERT_EQ(snapshot[i], t.entries[i]) << i;
      ASSERT_EQ(snapshot.target_at(i), t.entries[i].target) << i;
      ASSERT_EQ(snapshot.error_at(i), t.entries[i].error) << i;
    }
    expect_same_counts(snapshot.tally(), recount(t.entries));
  }
}

// A log that starts after entries went elsewhere gives its first entry the
// before-hash it was handed.
TEST(LiveAuditLogTest, TheFirstEntryKeepsTheHashBeforeIt) {
  AuditLog log;
  KernelAuditEntry e;
  e.agent_pid = "pid:000001";
  e.duration_us = 1;
  const Sha256Digest before = sha256({});
  const Sha256Digest after = sha256(std::span<const uint8_t>(before));
  log.push_back(e, 7, before, after);
  const KernelAuditEntry read = log.front();
  EXPECT_EQ(read.audit_id, "audit:00000007");
  EXPECT_EQ(read.before_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string after_text;
  write_lower_hex(after, after_text);
  EXPECT_EQ(read.after_hash, after_text);
}

}  // namespace
}  // namespace qel
