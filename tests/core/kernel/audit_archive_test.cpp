// Archived audit entries read back equal to what was archived, whichever
// fields they fill and whatever their hashes look like.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/audit_archive.h"
#include "core/kernel/audit_chain.h"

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

}  // namespace
}  // namespace qel
