// Every kernel operation, put through all_or_nothing and Kernel::dispatch
// to a kernel that holds some of everything (agents in each state, packets
// in several namespaces and sessions, sealed ones and ones outside every
// index, a context window and snapshots, grants, ports with queued messages
// and one past its end, policies with a rate counter, queued LLM calls,
// DIDs, cards, bridges, channels, an audit log past its cap), with one
// allocation made during the call failing: the first, the second and so on
// until the call makes fewer allocations than the failure waits for. After
// each failure the handle is not poisoned, the kernel's whole state is as
// it was before the call, the integrity check passes, every packet is found
// through its namespace's and its session's lists, and the same call then
// gives what it gives on a kernel that never saw a failure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/debug/debug_text.h"
#include "core/error/panic.h"
#include "core/kernel/kernel_state_text.h"
#include "core/kernel/service_fixture.h"
#include "core/sync/shared_handle.h"
#include "core/sync/shared_handle_test_access.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

using KernelHandle = SharedHandle<Kernel>;
using Op = KernelOperation;

constexpr Reach kReach = kFailsCLibraryAllocations ? Reach::with_c_library : Reach::cxx;

// The agents of the kernel below, by the state they are left in.
constexpr const char* kAlpha = "pid:000001";  // running, "ns:a", most of what is held
constexpr const char* kBeta = "pid:000002";   // running, "ns:b", reads "ns:a"
constexpr const char* kGamma = "pid:000003";  // suspended
constexpr const char* kDelta = "pid:000004";  // registered, never started
constexpr const char* kOmega = "pid:000005";  // terminated
constexpr const char* kRho = "pid:000006";    // running in a role with a rate limit

// Cases whose failures leave the kernel changed: an admitted call is
// counted against its rate limit before its handler runs. A case listed
// here must fail the sweep, and one not listed must pass it.
const std::set<std::string> kChangedByAFailedCallToday = {
    // The rate counter moves at admission, before the handler runs.
    "MemRead under a rate limit",
};

// What the calls refer to in the kernel below.
struct Held {
  Cid a1, a2, a3, a4;  // "ns:a": a1, a2 and a4 (sealed) in session "s1", a3 in none
  Cid b1, b2;          // "ns:b": b1 in session "s3", b2 in none
  Cid r1;              // "ns:r", read under the rate limit
  Cid snapshot_s1;     // alpha's snapshot of "s1"
};

struct Case {
  std::string name;
  std::string caller;
  Op operation;
  SyscallPayload (*payload)(const Held& held);
  AuditOutcome outcome = AuditOutcome::Success;  // of the call that never fails
};

SyscallResult call(Kernel& k, const std::string& pid, Op op, SyscallPayload payload = {}) {
  return send_request(k, op, std::move(payload), pid);
}

// The call of a case. It carries a reason, which its audit entry keeps
// beside the entry's slot: preparing the entry always allocates, so a call
// that changes the kernel before its entry is ready is caught changing it.
SyscallResult swept(Kernel& k, const Case& c, SyscallPayload payload) {
  return send_request(k, c.operation, std::move(payload), c.caller, "swept");
}

SyscallResult must(Kernel& k, const std::string& pid, Op op, SyscallPayload payload = {}) {
  SyscallResult result = call(k, pid, op, std::move(payload));
  EXPECT_EQ(result.outcome, AuditOutcome::Success)
      << "setting up: " << pascal_name(op) << " by " << pid << ": " << debug_text(result.value);
  return result;
}

MemPacket packet(std::string text, std::string ns, std::optional<std::string> session) {
  MemPacket p = MemPacket::create(PacketType::Input, JsonValue{{"text", std::move(text)}}, Cid(),
                                  "subject", "pipeline", Source{SourceKind::User, "u1"}, 0);
  p.index.packet_cid = Cid();
  p.namespace_ = std::move(ns);
  p.session_id = std::move(session);
  return p;
}

Cid write(Kernel& k, const std::string& pid, MemPacket p) {
  const SyscallResult r = must(k, pid, Op::MemWrite, payload::MemWrite{std::move(p)});
  return r.value.as_cid() ? *r.value.as_cid() : Cid();
}

AgentCard card(std::string did, std::string name) {
  AgentCard c;
  c.did = DidVerificationMethod{std::move(did), "Ed25519", "ab", {}, 5, false};
  c.name = std::move(name);
  c.version = "1";
  return c;
}

McpBridge bridge(std::string id) {
  return McpBridge{std::move(id), "files", "", {McpToolSpec{"read", "", {}, "", ""}}, 0, true};
}

A2aMessage a2a_message(std::string id) {
  A2aMessage m;
  m.message_id = std::move(id);
  m.role = "user";
  m.parts = {A2aMessagePart{"text", "body"}};
  return m;
}

// The kernel every case starts from, built the same way each time on a
// clock that moves only when told.
KernelHandle build(Held& held) {
  auto clock = std::make_shared<ManualClock>();
  KernelHandle handle = KernelHandle::make(clock);
  Kernel& k = unlocked(handle);
  // The log reaches its cap while the kernel is built: every entry after
  // that moves the oldest to the archive.
  KernelTestAccess::set_audit_cap(k, 40);

  ExecutionPolicy policy;
  policy.role = AgentRole::custom("metered");
  for (const auto& v : EnumTraits<Op>::variants) policy.allowed_ops.push_back(v.value);
  policy.rate_limits["mem_read"] = RateLimit{100, 1000, 0};
  EXPECT_FALSE(k.install_policy(std::move(policy)).has_value());

  for (const char* ns : {"ns:a", "ns:b", "ns:c", "ns:d", "ns:e", "ns:r"})
    must(k, "", Op::AgentRegister, payload::AgentRegister{ns, ns, {}, {}, {}});
  KernelTestAccess::set_role(k, kRho, AgentRole::custom("metered"));
  for (const char* pid : {kAlpha, kBeta, kGamma, kOmega, kRho}) must(k, pid, Op::AgentStart);
  must(k, kGamma, Op::AgentSuspend);
  must(k, kOmega, Op::AgentTerminate);

  must(k, kAlpha, Op::SessionCreate, payload::SessionCreate{"s1", "first", std::nullopt});
  must(k, kAlpha, Op::SessionCreate, payload::SessionCreate{"s2", std::nullopt, "s1"});
  must(k, kBeta, Op::SessionCreate, payload::SessionCreate{"s3", std::nullopt, std::nullopt});
  held.a1 = write(k, kAlpha, packet("a1", "ns:a", "s1"));
  held.a2 = write(k, kAlpha, packet("a2", "ns:a", "s1"));
  held.a3 = write(k, kAlpha, packet("a3", "ns:a", std::nullopt));
  held.a4 = write(k, kAlpha, packet("a4", "ns:a", "s1"));
  held.b1 = write(k, kBeta, packet("b1", "ns:b", "s3"));
  held.b2 = write(k, kBeta, packet("b2", "ns:b", std::nullopt));
  held.r1 = write(k, kRho, packet("r1", "ns:r", std::nullopt));
  must(k, kAlpha, Op::MemSeal, payload::MemSeal{{held.a4}});
  must(k, kRho, Op::MemRead, payload::MemRead{held.r1});

  must(k, kAlpha, Op::AccessGrant, payload::AccessGrant{"ns:a", kBeta, true, false, std::nullopt});
  must(k, kBeta, Op::AccessGrant,
       payload::AccessGrant{"ns:b", kAlpha, true, true, int64_t{1800000000000}});

  const SyscallResult snapshot =
      must(k, kAlpha, Op::ContextSnapshot, payload::ContextSnapshot{"s1", "pipe"});
  held.snapshot_s1 = snapshot.value.as_context() && snapshot.value.as_context()->snapshot_cid
                         ? *snapshot.value.as_context()->snapshot_cid
                         : Cid();
  must(k, kBeta, Op::ContextSnapshot, payload::ContextSnapshot{"s3", "pipe"});
  must(k, kAlpha, Op::UpdateContext, payload::UpdateContext{{held.a3, held.b1}, 1000, 0});

  must(k, kAlpha, Op::PortCreate,
       payload::PortCreate{PortType::EventStream, PortDirection::Bidirectional, {}, {"*"}, 3,
                           std::nullopt});
  must(k, kAlpha, Op::PortBind, payload::PortBind{"port:000001", kBeta});
  for (const char* id : {"m1", "m2"})
    must(k, kBeta, Op::PortSend, payload::PortSend{"port:000001", port_message(id)});
  must(k, kAlpha, Op::PortCreate,
       payload::PortCreate{PortType::EventStream, PortDirection::Bidirectional, {}, {"*"}, 3,
                           int64_t{1000}});

  must(k, kAlpha, Op::A2AOpenChannel, payload::A2AOpenChannel{"ch1", "peer", "t1"});
  must(k, kAlpha, Op::A2ASendMessage, payload::A2ASendMessage{"ch1", a2a_message("x1")});
  must(k, kAlpha, Op::A2AOpenChannel, payload::A2AOpenChannel{"ch2", "peer", "t2"});

  for (const auto& [pid, id] : {std::pair{kAlpha, "c1"}, {kBeta, "c2"}, {kAlpha, "c3"}})
    must(k, pid, Op::LlmSchedule, payload::LlmSchedule{id, "tag", 100});
  must(k, kAlpha, Op::LlmDequeue);

  must(k, kAlpha, Op::RegisterAgentDid,
       payload::RegisterAgentDid{DidVerificationMethod{"did:a", "Ed25519", "ab", {}, 5, false}});
  must(k, kBeta, Op::RegisterAgentDid,
       payload::RegisterAgentDid{DidVerificationMethod{"did:b", "Ed25519", "cd", {}, 5, false}});
  must(k, kAlpha, Op::PublishAgentCard, payload::PublishAgentCard{card("did:a", "alpha")});
  must(k, kBeta, Op::PublishAgentCard, payload::PublishAgentCard{card("did:b", "beta")});
  must(k, kAlpha, Op::McpRegisterBridge, payload::McpRegisterBridge{bridge("br1")});
  must(k, kAlpha, Op::McpRegisterBridge, payload::McpRegisterBridge{bridge("br2")});

  must(k, kAlpha, Op::RegisterSignalHandler,
       payload::RegisterSignalHandler{SignalHandler{"suspend", {SignalHandlerAction::Ignore{}}}});
  TokenBudget budget;
  budget.daily_limit = 100;
  budget.reset_at_daily = budget.reset_at_hourly = INT64_MAX;
  must(k, kAlpha, Op::SetTokenBudget, payload::SetTokenBudget{budget});
  must(k, kAlpha, Op::RecordTokenUsage, payload::RecordTokenUsage{"model", 10, 0.25});
  must(k, kAlpha, Op::RegisterCgroup,
       payload::RegisterCgroup{ComputeCgroup{"g1", 1000, 100, 1.0, "cc", {}}});
  must(k, kAlpha, Op::RecordComputeUsage,
       payload::RecordComputeUsage{
           ComputeUsageRecord{kAlpha, "g1", "model", 5, 6, 0.5, 7, 8, std::nullopt}});

  ToolBinding binding;
  binding.tool_id = "fs.*";
  binding.data_classification = "internal";
  KernelTestAccess::agent(k, kAlpha).tool_bindings.push_back(binding);

  // The second port is past its end; every call stamps a later time.
  clock->wall += 5000;
  return handle;
}

std::string result_text(const SyscallResult& result) {
  return debug_text(result.outcome) + " " + debug_text(result.value) + " " +
         to_json(result.audit);
}

// The first line where two state texts differ, each side shown.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const auto line_of = [at](const std::string& text) {
    const std::size_t from = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t begin = from == std::string::npos ? 0 : from + 1;
    return text.substr(begin, text.find('\n', begin) - begin);
  };
  return "\n  wanted: " + line_of(want) + "\n  found:  " + line_of(got);
}

// The faults a failed call left behind, or nothing.
std::optional<std::string> check_after_failure(KernelHandle& handle, const std::string& before) {
  std::string now;
  try {
    now = handle.all_or_nothing([](const Kernel& k) { return kernel_state_text(k); });
  } catch (const Panic& panic) {
    return std::string("the handle is poisoned: ") + panic.what();
  }
  if (now != before) return "the kernel changed:" + first_difference(before, now);
  const Kernel& k = unlocked(handle);
  const auto listed = [](const Kernel::TextMap<CidList>& index,
                         const std::optional<std::string>& key, const Cid& cid) {
    if (!key) return true;
    const auto list = index.find(*key);
    return list != index.end() && list->second.contains(cid);
  };
  for (const auto& [cid, p] : k.packets()) {
    if (!listed(k.namespace_index(), p.namespace_, cid))
      return "packet " + cid.to_string() + " is not listed in its namespace";
    if (!listed(k.session_index(), p.session_id, cid))
      return "packet " + cid.to_string() + " is not listed in its session";
  }
  return std::nullopt;
}

// The result and the state a call leaves when nothing fails, on the
// kernel as built and, with `checked`, after an integrity check.
struct Outcome {
  std::string result;
  std::string after;
};

Outcome reference(const Case& c, bool checked) {
  Held held;
  KernelHandle handle = build(held);
  Kernel& k = unlocked(handle);
  if (checked) {
    EXPECT_EQ(call(k, kAlpha, Op::IntegrityCheck).outcome, AuditOutcome::Success);
  }
  const SyscallResult result = swept(k, c, c.payload(held));
  EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << debug_text(result.value);
  return {result_text(result), kernel_state_text(k)};
}

// Sweeps the failing allocation of `c`'s call until the call makes fewer
// allocations than the failure waits for; returns the first fault found,
// or nothing.
std::optional<std::string> sweep(const Case& c) {
  const Outcome direct = reference(c, false);
  const Outcome checked = reference(c, true);
  for (long failing = 0; failing < 1000; ++failing) {
    Held held;
    KernelHandle handle = build(held);
    const std::string before = kernel_state_text(unlocked(handle));
    SyscallPayload payload = c.payload(held);
    std::optional<SyscallResult> result;
    bool reached = true;  // whether the failure struck
    try {
      AllocationFailureScope failure(failing, kReach);
      result = handle.all_or_nothing([&](Kernel& k) { return swept(k, c, std::move(payload)); });
      reached = !allocation_failure_pending();
    } catch (const std::bad_alloc&) {
    }
    const std::string at = " (allocation " + std::to_string(failing) + " failed)";
    // A call that went on past a failed allocation (one that may return
    // null) must still be the call that never failed.
    const Outcome* want = &direct;
    if (!result) {
      if (auto fault = check_after_failure(handle, before)) return *fault + at;
      const SyscallResult check =
          handle.all_or_nothing([](Kernel& k) { return call(k, kAlpha, Op::IntegrityCheck); });
      if (check.outcome != AuditOutcome::Success)
        return "the integrity check fails: " + debug_text(check.audit.error) + at;
      result = handle.all_or_nothing([&](Kernel& k) { return swept(k, c, c.payload(held)); });
      want = &checked;
    }
    if (result_text(*result) != want->result)
      return "the call then gives " + result_text(*result) + "\n  instead of " + want->result + at;
    const std::string after =
        handle.all_or_nothing([](const Kernel& k) { return kernel_state_text(k); });
    if (after != want->after)
      return "the call then leaves another kernel:" + first_difference(want->after, after) + at;
    // The sweep ends with the first call that made fewer allocations.
    if (!reached) return std::nullopt;
  }
  return "the call never succeeded";
}


using P = SyscallPayload;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"AgentRegister", "", Op::AgentRegister,
       [](const Held&) -> P { return payload::AgentRegister{"new", "ns:new", "role", {}, {}}; }},
      {"AgentStart", kDelta, Op::AgentStart, [](const Held&) -> P { return {}; }},
      {"AgentStart refused to a running agent", kAlpha, Op::AgentStart,
       [](const Held&) -> P { return {}; }, AuditOutcome::Denied},
      {"AgentSuspend", kAlpha, Op::AgentSuspend, [](const Held&) -> P { return {}; }},
      {"AgentResume", kGamma, Op::AgentResume, [](const Held&) -> P { return {}; }},
      {"AgentTerminate of an agent with a session", kAlpha, Op::AgentTerminate,
       [](const Held&) -> P { return payload::AgentTerminate{kBeta, "done"}; }},
      {"AgentTerminate of a terminated agent", kAlpha, Op::AgentTerminate,
       [](const Held&) -> P { return payload::AgentTerminate{kOmega, "again"}; },
       AuditOutcome::Skipped},
      {"MemAlloc", kAlpha, Op::MemAlloc,
       [](const Held&) -> P { return payload::MemAlloc{10, 1000, 100000, EvictionPolicy::Lru}; }},
      {"MemWrite into a child session", kAlpha, Op::MemWrite,
       [](const Held&) -> P { return payload::MemWrite{packet("new", "ns:a", "s2")}; }},
      {"MemWrite by an agent not registered", "pid:999999", Op::MemWrite,
       [](const Held&) -> P { return payload::MemWrite{packet("new", "ns:a", "s2")}; },
       AuditOutcome::Denied},
      {"MemWrite refused in its phase", kGamma, Op::MemWrite,
       [](const Held&) -> P { return payload::MemWrite{packet("new", "ns:c", std::nullopt)}; },
       AuditOutcome::Denied},
      {"MemRead under a grant", kBeta, Op::MemRead,
       [](const Held& h) -> P { return payload::MemRead{h.a1}; }},
      {"MemRead under a rate limit", kRho, Op::MemRead,
       [](const Held& h) -> P { return payload::MemRead{h.r1}; }},
      {"MemEvict of named packets", kAlpha, Op::MemEvict,
       [](const Held& h) -> P { return payload::MemEvict{{h.a1, h.a3, h.a4}, 0}; }},
      {"MemEvict of the oldest", kAlpha, Op::MemEvict,
       [](const Held&) -> P { return payload::MemEvict{{}, 2}; }},
      {"MemPromote", kAlpha, Op::MemPromote,
       [](const Held& h) -> P { return payload::MemTierChange{h.a2, MemoryTier::Warm}; }},
      {"MemPromote of a sealed packet", kAlpha, Op::MemPromote,
       [](const Held& h) -> P { return payload::MemTierChange{h.a4, MemoryTier::Warm}; },
       AuditOutcome::Denied},
      {"MemDemote", kAlpha, Op::MemDemote,
       [](const Held& h) -> P { return payload::MemTierChange{h.a1, MemoryTier::Cold}; }},
      {"MemClear", kAlpha, Op::MemClear, [](const Held&) -> P { return {}; }},
      {"MemSeal of named packets", kAlpha, Op::MemSeal,
       [](const Held& h) -> P { return payload::MemSeal{{h.a2, h.a3}}; }},
      {"MemSeal of the whole region", kAlpha, Op::MemSeal,
       [](const Held&) -> P { return payload::MemSeal{}; }},
      {"SessionCreate under a parent", kAlpha, Op::SessionCreate,
       [](const Held&) -> P { return payload::SessionCreate{"s4", "child", "s1"}; }},
      {"SessionCreate of a session held", kAlpha, Op::SessionCreate,
       [](const Held&) -> P { return payload::SessionCreate{"s1", std::nullopt, std::nullopt}; },
       AuditOutcome::Failed},
      {"SessionClose", kAlpha, Op::SessionClose,
       [](const Held&) -> P { return payload::SessionClose{"s2"}; }},
      {"SessionCompress", kAlpha, Op::SessionCompress,
       [](const Held&) -> P { return payload::SessionCompress{"s1", "summary", "all of it"}; }},
      {"ContextSnapshot", kAlpha, Op::ContextSnapshot,
       [](const Held&) -> P { return payload::ContextSnapshot{"s3", "other"}; }},
      {"ContextRestore", kAlpha, Op::ContextRestore,
       [](const Held& h) -> P { return payload::ContextRestore{h.snapshot_s1}; }},
      {"AccessGrant", kAlpha, Op::AccessGrant,
       [](const Held&) -> P {
         return payload::AccessGrant{"ns:a", kDelta, true, true, std::nullopt};
       }},
      {"AccessGrant replacing a grant", kAlpha, Op::AccessGrant,
       [](const Held&) -> P {
         return payload::AccessGrant{"ns:a", kBeta, false, true, std::nullopt};
       }},
      {"AccessRevoke", kAlpha, Op::AccessRevoke,
       [](const Held&) -> P { return payload::AccessRevoke{"ns:a", kBeta}; }},
      {"AccessCheck", kBeta, Op::AccessCheck,
       [](const Held&) -> P { return payload::AccessCheck{"ns:a", "read"}; }},
      {"GarbageCollect", kAlpha, Op::GarbageCollect, [](const Held&) -> P { return {}; }},
      {"IndexRebuild", kAlpha, Op::IndexRebuild, [](const Held&) -> P { return {}; }},
      {"IntegrityCheck", kAlpha, Op::IntegrityCheck, [](const Held&) -> P { return {}; }},
      {"PortCreate", kAlpha, Op::PortCreate,
       [](const Held&) -> P {
         return payload::PortCreate{PortType::MemoryShare, PortDirection::Send, {}, {}, 2,
                                    int64_t{60000}};
       }},
      {"PortBind", kAlpha, Op::PortBind,
       [](const Held&) -> P { return payload::PortBind{"port:000001", kGamma}; }},
      {"PortSend", kBeta, Op::PortSend,
       [](const Held&) -> P { return payload::PortSend{"port:000001", port_message("m3")}; }},
      {"PortSend to a port past its end", kAlpha, Op::PortSend,
       [](const Held&) -> P { return payload::PortSend{"port:000002", port_message("m4")}; },
       AuditOutcome::Denied},
      {"PortReceive", kAlpha, Op::PortReceive,
       [](const Held&) -> P { return payload::PortReceive{"port:000001"}; }},
      {"PortClose", kAlpha, Op::PortClose,
       [](const Held&) -> P { return payload::PortClose{"port:000001"}; }},
      {"PortDelegate", kAlpha, Op::PortDelegate,
       [](const Held&) -> P { return payload::PortDelegate{"port:000001", kGamma, {"read"}}; }},
      {"ToolDispatch", kAlpha, Op::ToolDispatch,
       [](const Held&) -> P {
         return payload::ToolDispatch{"fs.read", "read", JsonValue{{"path", "/x"}}};
       }},
      {"SendSignal Terminate", kAlpha, Op::SendSignal,
       [](const Held&) -> P {
         return payload::SendSignal{kBeta, signal_of(AgentSignal::Terminate{})};
       }},
      {"SendSignal Suspend", kAlpha, Op::SendSignal,
       [](const Held&) -> P {
         return payload::SendSignal{kBeta, signal_of(AgentSignal::Suspend{})};
       }},
      {"SendSignal Resume", kAlpha, Op::SendSignal,
       [](const Held&) -> P {
         return payload::SendSignal{kGamma, signal_of(AgentSignal::Resume{})};
       }},
      {"SendSignal to an agent not registered", kAlpha, Op::SendSignal,
       [](const Held&) -> P {
         return payload::SendSignal{"pid:999999", signal_of(AgentSignal::Interrupt{})};
       },
       AuditOutcome::Failed},
      {"RegisterSignalHandler", kAlpha, Op::RegisterSignalHandler,
       [](const Held&) -> P {
         return payload::RegisterSignalHandler{
             SignalHandler{"suspend", {SignalHandlerAction::Default{}}}};
       }},
      {"SetTokenBudget", kAlpha, Op::SetTokenBudget,
       [](const Held&) -> P {
         TokenBudget budget;
         budget.daily_limit = 500;
         return payload::SetTokenBudget{budget};
       }},
      {"RecordTokenUsage past the budget's warning", kAlpha, Op::RecordTokenUsage,
       [](const Held&) -> P { return payload::RecordTokenUsage{"model", 75, 0.5}; }},
      {"RegisterCgroup", kAlpha, Op::RegisterCgroup,
       [](const Held&) -> P {
         return payload::RegisterCgroup{ComputeCgroup{"g2", 10, 1, 0.5, "cc", {"g1"}}};
       }},
      {"RecordComputeUsage", kAlpha, Op::RecordComputeUsage,
       [](const Held&) -> P {
         return payload::RecordComputeUsage{
             ComputeUsageRecord{kAlpha, "g1", "model", 50, 60, 0.75, 70, 80, std::nullopt}};
       }},
      {"LlmSchedule", kAlpha, Op::LlmSchedule,
       [](const Held&) -> P { return payload::LlmSchedule{"c4", "tag", 50}; }},
      {"LlmDequeue", kBeta, Op::LlmDequeue, [](const Held&) -> P { return {}; }},
      {"LlmSchedulerConfig", kAlpha, Op::LlmSchedulerConfig,
       [](const Held&) -> P { return payload::LlmSchedulerConfig{SchedulerPolicy::Fifo}; }},
      {"RegisterAgentDid", kAlpha, Op::RegisterAgentDid,
       [](const Held&) -> P {
         return payload::RegisterAgentDid{
             DidVerificationMethod{"did:new", "Ed25519", "ef", {}, 9, false}};
       }},
      {"RevokeAgentDid", kAlpha, Op::RevokeAgentDid,
       [](const Held&) -> P { return payload::RevokeAgentDid{"did:a"}; }},
      {"PublishAgentCard over another's DID", kBeta, Op::PublishAgentCard,
       [](const Held&) -> P { return payload::PublishAgentCard{card("did:a", "beta too")}; }},
      {"ResolveAgentCard", kAlpha, Op::ResolveAgentCard,
       [](const Held&) -> P { return payload::ResolveAgentCard{"did:b"}; }},
      {"McpRegisterBridge", kAlpha, Op::McpRegisterBridge,
       [](const Held&) -> P { return payload::McpRegisterBridge{bridge("br3")}; }},
      {"McpInvokeTool", kAlpha, Op::McpInvokeTool,
       [](const Held&) -> P { return payload::McpInvokeTool{"br1", "read", JsonValue{{"n", 1}}}; }},
      {"McpDeregisterBridge", kAlpha, Op::McpDeregisterBridge,
       [](const Held&) -> P { return payload::McpDeregisterBridge{"br1"}; }},
      {"A2AOpenChannel", kAlpha, Op::A2AOpenChannel,
       [](const Held&) -> P { return payload::A2AOpenChannel{"ch3", "peer", "t3"}; }},
      {"A2ASendMessage", kAlpha, Op::A2ASendMessage,
       [](const Held&) -> P { return payload::A2ASendMessage{"ch2", a2a_message("x2")}; }},
      {"A2AUpdateTaskState", kAlpha, Op::A2AUpdateTaskState,
       [](const Held&) -> P {
         return payload::A2AUpdateTaskState{"ch1", A2aTaskState::Completed};
       }},
      {"A2ACloseChannel", kAlpha, Op::A2ACloseChannel,
       [](const Held&) -> P { return payload::A2ACloseChannel{"ch2"}; }},
      {"UpdateContext", kAlpha, Op::UpdateContext,
       [](const Held& h) -> P { return payload::UpdateContext{{h.a1, h.a3}, 10, 0}; }},
      {"UpdateContext under pressure", kAlpha, Op::UpdateContext,
       [](const Held& h) -> P { return payload::UpdateContext{{h.a2}, 120000, 0}; }},
      {"TrimContextWindow", kAlpha, Op::TrimContextWindow,
       [](const Held&) -> P { return payload::TrimContextWindow{400}; }},
      {"GetContextPressure", kAlpha, Op::GetContextPressure, [](const Held&) -> P { return {}; }},
  };
  return all;
}

TEST(EveryOperationAllocationFailure, EveryOperationHasACase) {
  std::set<Op> covered;
  for (const Case& c : cases()) covered.insert(c.operation);
  for (const auto& v : EnumTraits<Op>::variants)
    EXPECT_TRUE(covered.contains(v.value)) << v.pascal << " has no case";
  std::set<std::string> names;
  for (const Case& c : cases()) EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
  for (const std::string& name : kChangedByAFailedCallToday)
    EXPECT_TRUE(names.contains(name)) << name << " is listed but has no case";
}

TEST(EveryOperationAllocationFailure, AFailedCallLeavesTheKernelAsItWas) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> fault = sweep(c);
    if (::testing::Test::HasFatalFailure()) return;
    const bool listed = kChangedByAFailedCallToday.contains(c.name);
    if (fault && !listed) ADD_FAILURE() << c.name << ": " << *fault;
    if (!fault && listed)
      ADD_FAILURE() << c.name << " now passes: remove \"" << c.name
                    << "\" from kChangedByAFailedCallToday";
  }
}

}  // namespace
}  // namespace qel::testing
