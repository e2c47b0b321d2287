// Memory writes into kernels of sizes on both sides of each point where
// something a write grows must grow (the packet table's chunks and position
// index, a namespace's list, a session's lists, the audit log's chunks, the
// archive once the log is at its cap, the archive's blocks), with one
// allocation made during the write failing: the first, the second and so on
// until the write succeeds. Every allocator the write uses counts: operator
// new, the kernel's table blocks and, outside sanitizer builds, the C
// library's malloc (the hashing library's among them). A failure never
// poisons the kernel's handle and leaves the kernel as it was or as the
// successful write leaves it, with its audit chain intact; the kernel takes
// writes afterwards. The same holds for a thread's first write, which makes
// the thread's own buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/debug/debug_text.h"
#include "core/kernel/audit_chain.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/kernel_test_access.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle.h"
#include "core/sync/shared_handle_test_access.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

using KernelHandle = SharedHandle<Kernel>;

struct Case {
  std::size_t packets;        // written before the write under test
  uint64_t audit_cap;         // 0: the kernel's default
  bool in_session;            // the writes go to a session
  bool new_namespace;         // the write under test starts a namespace
  bool grows_table = false;   // the write under test makes a table block
};

// The allocators a sweep fails.
constexpr Reach kReach = Reach::with_c_library;

SyscallResult call(Kernel& k, const std::string& pid, KernelOperation op,
                   SyscallPayload payload = {}) {
  return send_request(k, op, std::move(payload), pid);
}

// A packet whose payload is a short JSON string.
MemPacket packet(std::size_t i, std::optional<std::string> ns,
                 std::optional<std::string> session) {
  MemPacket p = MemPacket::create(PacketType::Input,
                                  JsonValue("packet number " + std::to_string(i)),
                                  Cid(), "subject", "pipeline", Source{SourceKind::User, "u1"}, 0);
  p.index.packet_cid = Cid();
  p.namespace_ = std::move(ns);
  p.session_id = std::move(session);
  return p;
}

// A kernel with one started agent ("pid:000001", writing to "ns:a") and
// `c.packets` packets written, on a clock that only moves when told.
KernelHandle prepared(const Case& c) {
  KernelHandle handle = KernelHandle::make(std::make_shared<ManualClock>());
  Kernel& k = unlocked(handle);
  if (c.audit_cap != 0) KernelTestAccess::set_audit_cap(k, c.audit_cap);
  const SyscallResult registered =
      call(k, "", KernelOperation::AgentRegister, payload::AgentRegister{"a", "ns:a", {}, {}, {}});
  const std::string pid = *registered.value.as_agent_pid();
  call(k, pid, KernelOperation::AgentStart);
  KernelTestAccess::agent(k, pid).writable_namespaces.push_back("ns:b");
  if (c.in_session) call(k, pid, KernelOperation::SessionCreate, payload::SessionCreate{"s1", std::nullopt, std::nullopt});
  for (std::size_t i = 0; i < c.packets; ++i) {
    const SyscallResult r = call(k, pid, KernelOperation::MemWrite,
                                 payload::MemWrite{packet(i, "ns:a", c.in_session
                                                                         ? std::optional("s1")
                                                                         : std::nullopt)});
    EXPECT_EQ(r.outcome, AuditOutcome::Success);
  }
  return handle;
}

// The request of the write under test.
SyscallRequest write_under_test(const Case& c) {
  SyscallRequest request;
  request.operation = KernelOperation::MemWrite;
  request.payload = payload::MemWrite{packet(1000000, c.new_namespace ? "ns:b" : "ns:a",
                                             c.in_session ? std::optional("s1") : std::nullopt)};
  request.agent_pid = "pid:000001";
  return request;
}

// Every entry, archived then live, chains to the one before it and hashes
// to its own after-hash.
bool chain_verifies(const Kernel& k) {
  std::optional<std::string> previous;
  const auto check = [&](const KernelAuditEntry& e) {
    const bool linked = e.before_hash == previous;
    const bool own = e.after_hash == sha256_hex(audit_hash_text(e));
    previous = e.after_hash;
    return linked && own;
  };
  for (const KernelAuditEntry& e : k.audit_archive())
    if (!check(e)) return false;
  for (const KernelAuditEntry& e : k.audit_log())
    if (!check(e)) return false;
  return previous == k.last_audit_hash();
}

// What a write can change, as the kernel shows it.
std::string describe(const Kernel& k) {
  std::string out = "packets " + std::to_string(k.packets().size()) + "\n";
  std::vector<std::string> lines;
  for (const auto& [ns, list] : k.namespace_index()) {
    std::string line = "namespace " + ns + ":";
    for (const Cid& cid : list) line += " " + cid.to_string();
    lines.push_back(line);
  }
  for (const auto& [id, list] : k.session_index())
    lines.push_back("session index " + id + ": " + std::to_string(list.size()));
  for (const auto& [id, session] : k.sessions())
    lines.push_back("session " + id + ": " + std::to_string(session.packet_cids.size()));
  for (const auto& [pid, agent] : k.agents()) {
    lines.push_back("agent " + pid + ": " + std::to_string(agent.total_packets) + " " +
                    std::to_string(agent.memory_region.used_packets) + " " +
                    std::to_string(agent.last_active_at));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out += line + "\n";
  out += "audit " + std::to_string(k.audit_log().size()) + " live, " +
         std::to_string(k.archived_count()) + " archived (" +
         std::to_string(k.audit_archive().size()) + "), next id " +
         std::to_string(k.next_audit_id()) + ", last " + debug_text(k.last_audit_hash()) + "\n";
  out += "tally " + std::to_string(k.audit_log().tally().entries()) + " " +
         std::to_string(k.audit_log().tally().succeeded(KernelOperation::MemWrite)) + "\n";
  return out;
}

// Sweeps the failing allocation of the write under test of `c` until the
// write succeeds; with `new_thread`, each attempt runs on a thread of its
// own, which makes its per-thread buffers during the write.
void sweep(const Case& c, bool new_thread) {
  SCOPED_TRACE(std::to_string(c.packets) + " packets, audit cap " +
               std::to_string(c.audit_cap) + (c.in_session ? ", in a session" : "") +
               (c.new_namespace ? ", into a new namespace" : "") +
               (new_thread ? ", on a new thread" : ""));
  // The kernel as the write leaves it when nothing fails.
  std::string after;
  {
    KernelHandle reference = prepared(c);
    auto* k = &unlocked(reference);
    const long blocks = table_blocks_asked();
    ASSERT_EQ(k->dispatch(write_under_test(c)).outcome, AuditOutcome::Success);
    // The sweep below fails the table block the write makes, if it makes one.
    ASSERT_EQ(table_blocks_asked() > blocks, c.grows_table);
    after = describe(*k);
  }
  bool written = false;
  for (long failing = 0; !written; ++failing) {
    ASSERT_LT(failing, 1000) << "the write never succeeded";
    KernelHandle handle = prepared(c);
    const std::string before = describe(unlocked(handle));
    SyscallRequest request = write_under_test(c);
    std::optional<AuditOutcome> outcome;
    const auto attempt = [&] {
      try {
        AllocationFailureScope failure(failing, kReach);
        outcome = handle.all_or_nothing([&](Kernel& k) { return k.dispatch(std::move(request)); })
                      .outcome;
      } catch (const std::bad_alloc&) {
      }
    };
    if (new_thread) {
      std::thread(attempt).join();
    } else {
      attempt();
    }
    written = outcome.has_value();
    if (written) {
      ASSERT_EQ(*outcome, AuditOutcome::Success);
    }
    // Never poisoned: all_or_nothing would throw.
    const std::string now = handle.all_or_nothing([](const Kernel& k) { return describe(k); });
    auto* k = &unlocked(handle);
    if (written) {
      ASSERT_EQ(now, after);
    } else {
      ASSERT_TRUE(now == before || now == after)
          << "after failing allocation " << failing << ":\n" << now;
    }
    ASSERT_TRUE(chain_verifies(*k)) << "after failing allocation " << failing;
    // The kernel takes more writes.
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(call(*k, "pid:000001", KernelOperation::MemWrite,
                     payload::MemWrite{packet(2000000 + i, "ns:a", std::nullopt)})
                    .outcome,
                AuditOutcome::Success);
    }
    ASSERT_TRUE(chain_verifies(*k));
  }
}

TEST(MemoryWriteAllocationFailure, AFailedWriteLeavesTheKernelBeforeOrAfterAndUsable) {
  std::vector<Case> cases;
  // The packet table's first chunks (256 entries), its index (16 slots,
  // doubling past three quarters), a namespace's list alike; a session. The
  // first write makes the table's first blocks; the table's chunk and index
  // grow with the 13th, 25th and 257th.
  const auto grows_table = [](std::size_t packets) {
    return packets == 0 || packets == 12 || packets == 24 || packets == 256;
  };
  for (std::size_t packets : {0, 1, 11, 12, 13, 23, 24, 25, 255, 256, 257})
    cases.push_back({packets, 0, false, false, grows_table(packets)});
  for (std::size_t packets : {0, 12, 255, 256})
    cases.push_back({packets, 0, true, false, grows_table(packets)});
  cases.push_back({12, 0, false, true, true});
  // The audit log's chunks of 512 slots (the agent's registration, start
  // and the writes fill them).
  for (std::size_t packets : {508, 509, 510, 511})
    cases.push_back({packets, 0, false, false});
  // A log at its cap moves its oldest entry to the archive on each append,
  // into the archive's first and later blocks; the first move makes the
  // archive's first table block.
  for (std::size_t packets : {0, 1, 2, 3, 4, 40, 2500})
    cases.push_back({packets, 4, false, false, packets == 0 || packets == 2});
  // A log at the kernel's own cap (100,000 entries) that is full.
  cases.push_back({100000, 0, false, false});
  for (const Case& c : cases) {
    sweep(c, false);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(MemoryWriteAllocationFailure, AThreadsFirstWriteFailsCleanlyWhereverMemoryRunsOut) {
  sweep({0, 0, true, false, true}, true);
  sweep({3, 4, false, false}, true);
}

}  // namespace
}  // namespace qel::testing
