// Kernel calls that change little besides the audit log (a memory read by
// the packet's writer and across agents, a new and a delegated port, token
// usage under a budget), into a log with room and into a full log whose
// oldest entry moves to the archive, with one allocation made during the
// call failing: the first, the second and so on until the call succeeds.
// The allocations counted include the C library's malloc where the build
// lets a test fail it (the audit entry's hash was made with it). A call
// that fails leaves the kernel exactly as it was, its counters and stamps
// included; one that succeeds leaves it as a call that never failed does.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/debug/debug_text.h"
#include "core/kernel/budget_payloads.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/kernel_test_access.h"
#include "core/kernel/manual_clock.h"
#include "core/kernel/port_payloads.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle.h"
#include "core/sync/shared_handle_test_access.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

using KernelHandle = SharedHandle<Kernel>;

constexpr Reach kReach = kFailsCLibraryAllocations ? Reach::with_c_library : Reach::cxx;

constexpr const char* kWriter = "pid:000001";  // in "ns:a"
constexpr const char* kOther = "pid:000002";   // in "ns:b", may read "ns:a"

struct Case {
  std::string name;
  std::string caller;
  KernelOperation operation;
  // The payload, given the packet in "ns:a".
  SyscallPayload (*payload)(const Cid& packet);
  uint64_t audit_cap = 0;  // 0: the kernel's default, never reached here
};

SyscallResult call(Kernel& k, const std::string& pid, KernelOperation op,
                   SyscallPayload payload = {}) {
  return send_request(k, op, std::move(payload), pid);
}

// Two started agents, one packet in "ns:a" (returned in `cid`), a port
// "port:000001" of the writer's, a budget of the writer's that the usage
// below brings past its warning, and the clock a second on, so that a call
// stamps a new last activity.
KernelHandle prepared(const Case& c, Cid& cid) {
  auto clock = std::make_shared<ManualClock>();
  KernelHandle handle = KernelHandle::make(clock);
  Kernel& k = unlocked(handle);
  if (c.audit_cap != 0) KernelTestAccess::set_audit_cap(k, c.audit_cap);
  for (const char* ns : {"ns:a", "ns:b"}) {
    const SyscallResult r =
        call(k, "", KernelOperation::AgentRegister, payload::AgentRegister{ns, ns, {}, {}, {}});
    call(k, *r.value.as_agent_pid(), KernelOperation::AgentStart);
  }
  KernelTestAccess::agent(k, kOther).readable_namespaces.push_back("ns:a");
  MemPacket p = MemPacket::create(PacketType::Input, JsonValue("read me"), Cid(), "subject",
                                  "pipeline", Source{SourceKind::User, "u1"}, 0);
  p.namespace_ = "ns:a";
  cid = *call(k, kWriter, KernelOperation::MemWrite, payload::MemWrite{std::move(p)})
             .value.as_cid();
  call(k, kWriter, KernelOperation::PortCreate,
       payload::PortCreate{PortType::EventStream, PortDirection::Bidirectional, {}, {"*"}, 3,
                           std::nullopt});
  TokenBudget budget;
  budget.daily_limit = 100;
  budget.reset_at_daily = budget.reset_at_hourly = INT64_MAX;
  call(k, kWriter, KernelOperation::SetTokenBudget, payload::SetTokenBudget{budget});
  clock->wall += 1000;
  return handle;
}

// What these calls can change, as the kernel shows it.
std::string describe(const Kernel& k) {
  std::string out;
  for (const char* pid : {kWriter, kOther}) {
    const AgentControlBlock& a = *k.get_agent(pid);
    out += std::string(pid) + " active at " + std::to_string(a.last_active_at) + ", tokens " +
           std::to_string(a.total_tokens_consumed) + ", cost " + std::to_string(a.total_cost_usd) +
           ", signals " + std::to_string(a.pending_signals.size()) + ", budget " +
           debug_text(a.token_budget) + "\n";
  }
  out += "next port " + std::to_string(k.next_port_id()) + ", ports " +
         std::to_string(k.ports().size()) + ", queues " + std::to_string(k.port_queues().size()) +
         "\n";
  if (const auto port = k.ports().find("port:000001"); port != k.ports().end())
    out += "bound " + debug_text(port->second.bound_pids) + "\n";
  out += "audit " + std::to_string(k.audit_log().size()) + " live, " +
         std::to_string(k.archived_count()) + " archived (" +
         std::to_string(k.audit_archive().size()) + "), next id " +
         std::to_string(k.next_audit_id()) + ", last " + debug_text(k.last_audit_hash()) + "\n";
  if (!k.audit_log().empty()) out += debug_text(k.audit_log().back()) + "\n";
  if (!k.audit_archive().empty()) out += debug_text(k.audit_archive().back()) + "\n";
  return out;
}

void sweep(const Case& c) {
  SCOPED_TRACE(c.name + ", audit cap " + std::to_string(c.audit_cap));
  Cid cid;
  std::string after;
  {
    KernelHandle reference = prepared(c, cid);
    auto* k = &unlocked(reference);
    ASSERT_EQ(call(*k, c.caller, c.operation, c.payload(cid)).outcome, AuditOutcome::Success);
    after = describe(*k);
  }
  bool done = false;
  for (long failing = 0; !done; ++failing) {
    ASSERT_LT(failing, 1000) << "the call never succeeded";
    KernelHandle handle = prepared(c, cid);
    const std::string before = describe(unlocked(handle));
    SyscallPayload payload = c.payload(cid);
    std::optional<AuditOutcome> outcome;
    try {
      AllocationFailureScope failure(failing, kReach);
      outcome = handle
                    .all_or_nothing([&](Kernel& k) {
                      return call(k, c.caller, c.operation, std::move(payload));
                    })
                    .outcome;
    } catch (const std::bad_alloc&) {
    }
    done = outcome.has_value();
    // Never poisoned: all_or_nothing would throw.
    const std::string now = handle.all_or_nothing([](const Kernel& k) { return describe(k); });
    if (done) {
      ASSERT_EQ(*outcome, AuditOutcome::Success);
      ASSERT_EQ(now, after);
    } else {
      ASSERT_EQ(now, before) << "after failing allocation " << failing;
    }
  }
}

TEST(KernelCallAllocationFailure, AFailedCallLeavesTheKernelAsItWas) {
  const auto read = [](const Cid& cid) -> SyscallPayload { return payload::MemRead{cid}; };
  std::vector<Case> cases = {
      {"a read by the writer", kWriter, KernelOperation::MemRead, read},
      {"a read across agents", kOther, KernelOperation::MemRead, read},
      {"a new port", kWriter, KernelOperation::PortCreate,
       [](const Cid&) -> SyscallPayload {
         return payload::PortCreate{PortType::EventStream, PortDirection::Send, {}, {}, 3,
                                    std::nullopt};
       }},
      {"a delegated port", kWriter, KernelOperation::PortDelegate,
       [](const Cid&) -> SyscallPayload {
         return payload::PortDelegate{"port:000001", kOther, {}};
       }},
      {"token usage past the budget's warning", kWriter, KernelOperation::RecordTokenUsage,
       [](const Cid&) -> SyscallPayload {
         return payload::RecordTokenUsage{"model", 90, 0.5};
       }},
  };
  // A log capped at 4 is full before the call: the call moves its oldest
  // entry to the archive.
  for (std::size_t i = 0, n = cases.size(); i < n; ++i) {
    cases.push_back(cases[i]);
    cases.back().audit_cap = 4;
  }
  for (const Case& c : cases) {
    sweep(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qel::testing
