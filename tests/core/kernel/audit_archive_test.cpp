// Archived audit entries read back equal to what was archived, whichever
// fields they fill and whatever their hashes look like.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/cid/sha256.h"
#include "core/kernel/audit_archive.h"
#include "core/kernel/audit_chain.h"
#include "core/kernel/kernel_ids.h"

namespace qel {
namespace {

KernelAuditEntry entry(uint64_t n) {
  KernelAuditEntry e;
  e.audit_id = "audit:" + std::to_string(n);
  e.timestamp = 1700000000000 + static_cast<int64_t>(n);
  e.operation = KernelOperation::MemWrite;
  e.agent_pid = "pid:000001";
  e.outcome = AuditOutcome::Success;
  e.duration_us = n;
  e.after_hash = sha256_hex(e.audit_id);
  return e;
}

TEST(AuditArchiveTest, EntriesReadBackWhole) {
  std::vector<KernelAuditEntry> entries;
  const auto next = [&entries]() -> KernelAuditEntry& {
    KernelAuditEntry e = entry(entries.size() + 1);
    if (!entries.empty()) e.before_hash = entries.back().after_hash;  // chained
    return entries.emplace_back(std::move(e));
  };
  next();  // the chain's first entry: no before-hash
  next().target = "bafyreib" + std::string(51, 'a');
  {
    KernelAuditEntry& e = next();
    e.operation = KernelOperation::MemRead;
    e.outcome = AuditOutcome::Denied;
    e.target = "";
    e.reason = std::string(300, 'r');  // a length over one varint byte
    e.error = "Agent pid:000001 lacks read access to namespace ns:x";
    e.vakya_id = "v-1";
    e.duration_us.reset();
  }
  next().before_hash = "not a hash";                  // broken chain, kept as text
  next().after_hash = std::string(64, 'F');           // upper case: kept as text
  next().after_hash.reset();
  next().before_hash = sha256_hex("elsewhere");       // another chain's hash
  next().causal_chain = {"audit:1"};                   // kept whole
  next().severity = AuditSeverity::Critical;          // kept whole
  next().gen_ai_attrs = GenAiAttributes{"sys", "op", "agent", 1, 2, "m", 0.5, "ns"};
  next();  // chained to a whole entry
  next().agent_pid = std::string(200, 'p');

  AuditArchive archive;
  for (const KernelAuditEntry& e : entries) archive.push_back(e);
  ASSERT_EQ(archive.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(archive[i], entries[i]) << i;
  EXPECT_EQ(archive.front(), entries.front());
  EXPECT_EQ(archive.back(), entries.back());
  std::size_t i = 0;
  for (const KernelAuditEntry& e : archive) EXPECT_EQ(e, entries[i++]);
  EXPECT_EQ(i, entries.size());
}

// Ids, targets and timestamps take compact forms only where they read back
// to the same text; every near miss is kept as it was given.
TEST(AuditArchiveTest, CompactFormsReadBackExactly) {
  const std::string cid_text =
      Cid::new_v1(kCodecDagCbor, Multihash::wrap(kHashSha256, sha256({}))).to_string();
  std::string upper_cid = cid_text;
  upper_cid[5] = 'A';
  std::string trailing_bits = cid_text;  // the last symbol carries unused bits
  trailing_bits.back() = 'z';
  const std::vector<std::string> ids = {
      format_audit_id(1), format_audit_id(99999999), format_audit_id(100000000),
      format_audit_id(std::numeric_limits<uint64_t>::max()),
      "audit:000000001",         // padded past eight digits
      "audit:0000001",           // short of eight digits
      "audit:18446744073709551616",  // past 64 bits
      "audit:0000000x", "audit:", "Audit:00000001", "audit_check"};
  const std::vector<std::optional<std::string>> targets = {
      cid_text, "b", "bafy", upper_cid, trailing_bits, "b" + std::string(300, 'a'),
      "pid:000001", "", std::nullopt};
  const std::vector<int64_t> stamps = {1700000000000, 0, -1,
                                       std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max(), 1700000000001};

  std::vector<KernelAuditEntry> entries;
  for (std::size_t i = 0; i < 3000; ++i) {  // enough to fill several blocks
    KernelAuditEntry e = entry(i);
    e.audit_id = i % 5 == 0 ? ids[(i / 5) % ids.size()] : format_audit_id(i * 7);
    e.target = targets[i % targets.size()];
    e.timestamp = stamps[i % stamps.size()] + (i % 2 == 0 ? 0 : 1000);
    e.agent_pid = "pid:" + std::to_string(i % 37);
    if (i % 11 == 0) e.duration_us = std::numeric_limits<uint64_t>::max();
    if (i % 13 == 0) e.error = std::string(i * 50, 'e');  // some larger than a block
    if (!entries.empty() && i % 3 != 0) e.before_hash = entries.back().after_hash;
    entries.push_back(std::move(e));
  }

  AuditArchive archive;
  for (const KernelAuditEntry& e : entries) archive.push_back(e);
  ASSERT_EQ(archive.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(archive[i], entries[i]) << i;
}

// Each field the kernel never fills in, set alone, still reads back: no
// compact form drops it.
TEST(AuditArchiveTest, EveryRarelyUsedFieldReadsBack) {
  using Set = void (*)(KernelAuditEntry&);
  const Set cases[] = {
      [](KernelAuditEntry& e) { e.merkle_root = "root"; },
      [](KernelAuditEntry& e) { e.scitt_receipt_cid = "receipt"; },
      [](KernelAuditEntry& e) { e.natural_language = "said plainly"; },
      [](KernelAuditEntry& e) { e.business_impact = "none"; },
      [](KernelAuditEntry& e) { e.remediation_hint = "retry"; },
      [](KernelAuditEntry& e) { e.causal_chain = {"audit:1", "audit:2"}; },
      [](KernelAuditEntry& e) { e.severity = AuditSeverity::Warn; },
      [](KernelAuditEntry& e) { e.gen_ai_attrs = GenAiAttributes{}; },
  };
  std::vector<KernelAuditEntry> entries;
  for (const Set set : cases) {
    KernelAuditEntry e = entry(entries.size() + 1);
    e.audit_id = format_audit_id(entries.size() + 1);
    if (!entries.empty()) e.before_hash = entries.back().after_hash;
    set(e);
    entries.push_back(std::move(e));
  }
  AuditArchive archive;
  for (const KernelAuditEntry& e : entries) archive.push_back(e);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(archive[i], entries[i]) << i;
}

// Entries whose after-hash is the hash of their own fields, as the kernel's
// log makes them, keep no hash yet read it back, mixed with entries that
// keep theirs and chained across both kinds.
TEST(AuditArchiveTest, OwnHashesAreComputedAgainOnRead) {
  std::vector<KernelAuditEntry> entries;
  std::vector<bool> own;
  for (std::size_t i = 0; i < 40; ++i) {
    KernelAuditEntry e = entry(i);
    e.audit_id = format_audit_id(i + 1);
    e.operation = i % 2 == 0 ? KernelOperation::MemWrite : KernelOperation::AccessCheck;
    e.outcome = i % 3 == 0 ? AuditOutcome::Denied : AuditOutcome::Success;
    e.agent_pid = "pid:00000" + std::to_string(i % 4);
    if (!entries.empty()) e.before_hash = entries.back().after_hash;
    e.after_hash = sha256_hex(audit_hash_text(e));
    if (i % 7 == 6) e.after_hash = sha256_hex("kept as given");
    if (i % 9 == 8) e.causal_chain = {"audit:1"};  // kept whole
    own.push_back(i % 7 != 6);
    entries.push_back(std::move(e));
  }

  AuditArchive archive;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (own[i])
      archive.push_back_own_hash(entries[i]);
    else
      archive.push_back(entries[i]);
  }
  ASSERT_EQ(archive.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(archive[i], entries[i]) << i;
}

}  // namespace
}  // namespace qel
