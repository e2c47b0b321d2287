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
//
// A second kernel, the first grown to its edges, takes the calls that meet
// them: each hash table they insert into (the rate counters aside), the
// LLM queue's heap and slots and the packet table's and text pool's
// position indexes at the size where the next insertion makes room; the
// audit log at the end of a chunk of slots; the packet table holding 64
// removed packets' slots, so that a longer removal compacts it part way;
// an agent at its cap of pending
// signals; the LLM queue kept in another policy's order; a lapsed grant;
// an emptied index list, which a rebuild drops; a window without its
// member set. The clocks failing at each reading in turn leave either
// kernel as it was too.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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
  std::shared_ptr<ManualClock> clock;
  Cid a1, a2, a3, a4;  // "ns:a": a1, a2 and a4 (sealed) in session "s1", a3 in none
  Cid b1, b2;          // "ns:b": b1 in session "s3", b2 in none
  Cid r1;              // "ns:r", read under the rate limit
  Cid snapshot_s1;     // alpha's snapshot of "s1"
  // The kernel at the edges only.
  std::string writer;            // running, its namespace not yet listed
  std::vector<Cid> alpha_kept;   // alpha's packets in "ns:a" outside every session, oldest first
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

MemPacket packet(std::string text, std::string ns, std::optional<std::string> session,
                 std::string subject = "subject") {
  MemPacket p = MemPacket::create(PacketType::Input, JsonValue{{"text", std::move(text)}}, Cid(),
                                  std::move(subject), "pipeline", Source{SourceKind::User, "u1"},
                                  0);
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
  held.clock = clock;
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

template <class Items>
bool grows_next(const Items& items) {
  return KernelTestAccess::grows_next(items);
}

// Each edge the kernel below is built to stand at, by name, and whether it
// stands there.
std::vector<std::pair<std::string, bool>> edges(const Kernel& k) {
  std::vector<std::pair<std::string, bool>> out = KernelTestAccess::hidden_growth(k);
  out.emplace_back("agent table", grows_next(k.agents()));
  out.emplace_back("session table", grows_next(k.sessions()));
  out.emplace_back("context table", grows_next(k.contexts()));
  out.emplace_back("snapshot table", grows_next(k.snapshots()));
  out.emplace_back("window member sets", grows_next(KernelTestAccess::window_members(k)));
  out.emplace_back("namespace index", grows_next(k.namespace_index()));
  out.emplace_back("session index", grows_next(k.session_index()));
  out.emplace_back("port table", grows_next(k.ports()));
  out.emplace_back("port queue table", grows_next(k.port_queues()));
  out.emplace_back("llm runtime table", grows_next(k.llm_runtime()));
  out.emplace_back("did table", grows_next(k.dids()));
  out.emplace_back("card table", grows_next(k.agent_cards()));
  out.emplace_back("bridge table", grows_next(k.mcp_bridges()));
  out.emplace_back("channel table", grows_next(k.a2a_channels()));
  const AccessGrantTable::Namespaces* beta_grants = k.access_grants().grants_of(kBeta);
  out.emplace_back("beta's grants", beta_grants != nullptr && grows_next(*beta_grants));
  out.emplace_back("delta's signals at their cap", k.get_agent(kDelta)->pending_signals.size() ==
                                                       Kernel::kMaxPendingSignals);
  // The log takes one slot per entry, in chunks of 512.
  out.emplace_back("audit log at the end of a chunk", (k.next_audit_id() - 1) % 512 == 0);
  out.emplace_back("packet table with 64 removed slots",
                   KernelTestAccess::removed_packet_slots(k) == 64);
  return out;
}

bool at_edge(const Kernel& k, std::string_view name) {
  for (const auto& [edge, met] : edges(k))
    if (edge == name) return met;
  ADD_FAILURE() << "no edge named " << name;
  return true;
}

// Calls `add(i)` for i = 0, 1, ... until the kernel stands at the edge.
void grow_to(Kernel& k, std::string_view edge, const std::function<void(int)>& add) {
  for (int i = 0; !at_edge(k, edge); ++i) {
    ASSERT_LT(i, 600) << "the " << edge << " never reached its edge";
    add(i);
  }
}

std::string register_agent(Kernel& k, const std::string& name, bool started) {
  const SyscallResult r =
      must(k, "", Op::AgentRegister, payload::AgentRegister{name, "ns:" + name, {}, {}, {}});
  const std::string pid = r.value.as_agent_pid() ? *r.value.as_agent_pid() : "";
  if (started) must(k, pid, Op::AgentStart);
  return pid;
}

// The first kernel grown to its edges (see edges()), each table grown only
// by calls that leave the tables grown before it as they are; the clock
// then moves past the end of a grant.
KernelHandle build_at_the_edges(Held& held) {
  KernelHandle handle = build(held);
  Kernel& k = unlocked(handle);
  held.writer = register_agent(k, "fresh", true);

  // 64 packets removed: the next removal passes the mark at which the
  // table compacts once the removed slots outnumber the live ones. Their
  // session's list is left empty, which a rebuild drops.
  must(k, kAlpha, Op::SessionCreate, payload::SessionCreate{"doomed", std::nullopt, std::nullopt});
  std::vector<Cid> doomed;
  for (int i = 0; i < 64; ++i)
    doomed.push_back(write(k, kAlpha, packet("d" + std::to_string(i), "ns:a", "doomed")));
  must(k, kAlpha, Op::MemEvict, payload::MemEvict{doomed, 0});

  // Beta's window without its member set.
  must(k, kBeta, Op::UpdateContext, payload::UpdateContext{{held.b1, held.b2}, 10, 0});
  must(k, kBeta, Op::ContextSnapshot, payload::ContextSnapshot{"s3", "window"});
  for (int i = 0; i < static_cast<int>(Kernel::kMaxPendingSignals); ++i)
    must(k, kAlpha, Op::SendSignal,
         payload::SendSignal{kDelta, signal_of(AgentSignal::Interrupt{})});
  // A grant that lapses before the calls.
  must(k, kRho, Op::AccessGrant,
       payload::AccessGrant{"ns:r", kAlpha, true, false, held.clock->wall + 1000});

  std::vector<std::string> runners;  // running agents made for the tables below
  const auto runner = [&](int i) {
    while (runners.size() <= static_cast<std::size_t>(i))
      runners.push_back(register_agent(k, "runner" + std::to_string(runners.size()), true));
    return runners[static_cast<std::size_t>(i)];
  };
  const auto n = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  grow_to(k, "namespace index", [&](int i) {
    const std::string pid = runner(static_cast<int>(runners.size()));
    write(k, pid, packet(n("n", i), "ns:runner" + std::to_string(runners.size() - 1),
                         std::nullopt));
  });
  grow_to(k, "session index", [&](int i) {
    must(k, kAlpha, Op::SessionCreate,
         payload::SessionCreate{n("listed", i), std::nullopt, std::nullopt});
    write(k, kAlpha, packet(n("l", i), "ns:a", n("listed", i)));
  });
  grow_to(k, "session table", [&](int i) {
    must(k, kAlpha, Op::SessionCreate,
         payload::SessionCreate{n("unlisted", i), std::nullopt, std::nullopt});
  });
  grow_to(k, "card table", [&](int i) {
    must(k, runner(i), Op::PublishAgentCard,
         payload::PublishAgentCard{card(n("did:c", i), n("card", i))});
  });
  grow_to(k, "grantee table", [&](int i) {
    must(k, kAlpha, Op::AccessGrant,
         payload::AccessGrant{"ns:a", runner(i), true, false, std::nullopt});
  });
  grow_to(k, "beta's grants", [&](int i) {
    must(k, runner(i), Op::AccessGrant,
         payload::AccessGrant{n("ns:runner", i), kBeta, true, false, std::nullopt});
  });
  grow_to(k, "llm pending counts", [&](int i) {
    must(k, runner(i), Op::LlmSchedule, payload::LlmSchedule{n("q", i), "tag", 10});
  });
  grow_to(k, "llm queue heap", [&](int i) {
    must(k, kAlpha, Op::LlmSchedule, payload::LlmSchedule{n("h", i), "tag", 10});
  });
  grow_to(k, "did table", [&](int i) {
    must(k, kAlpha, Op::RegisterAgentDid,
         payload::RegisterAgentDid{
             DidVerificationMethod{n("did:p", i), "Ed25519", "ab", {}, 5, false}});
  });
  grow_to(k, "bridge table", [&](int i) {
    must(k, kAlpha, Op::McpRegisterBridge, payload::McpRegisterBridge{bridge(n("bp", i))});
  });
  grow_to(k, "channel table", [&](int i) {
    must(k, kAlpha, Op::A2AOpenChannel, payload::A2AOpenChannel{n("chp", i), "peer", "t"});
  });
  grow_to(k, "port table", [&](int) {
    must(k, kAlpha, Op::PortCreate,
         payload::PortCreate{PortType::EventStream, PortDirection::Bidirectional, {}, {"*"}, 3,
                             std::nullopt});
  });
  grow_to(k, "snapshot table", [&](int i) {
    must(k, kAlpha, Op::ContextSnapshot, payload::ContextSnapshot{"s1", n("p", i)});
  });
  // After alpha's snapshots, which drop its member set.
  grow_to(k, "window member sets", [&](int i) {
    must(k, runner(i), Op::UpdateContext, payload::UpdateContext{{}, 1, 0});
  });
  grow_to(k, "pooled text index", [&](int i) {
    held.alpha_kept.push_back(
        write(k, kAlpha, packet(n("t", i), "ns:a", std::nullopt, n("subject", i))));
  });
  grow_to(k, "packet position index", [&](int i) {
    held.alpha_kept.push_back(write(k, kAlpha, packet(n("k", i), "ns:a", std::nullopt)));
  });
  grow_to(k, "context table", [&](int) { runner(static_cast<int>(runners.size())); });
  grow_to(k, "agent table",
          [&](int i) { register_agent(k, n("idle", i), false); });

  // The queue stays in its order until the next schedule sorts it anew.
  must(k, kAlpha, Op::LlmSchedulerConfig, payload::LlmSchedulerConfig{SchedulerPolicy::Fifo});
  held.clock->wall += 2000;
  grow_to(k, "audit log at the end of a chunk", [&](int) {
    must(k, kAlpha, Op::AccessCheck, payload::AccessCheck{"ns:a", "read"});
  });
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

using Build = KernelHandle (*)(Held& held);

Outcome reference(const Case& c, Build build, bool checked) {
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

// The faults of a call that gave `result`, where it should have given what
// `want` gives and left the kernel as `want` left it, or nothing.
std::optional<std::string> check_call(KernelHandle& handle, const SyscallResult& result,
                                      const Outcome& want) {
  if (result_text(result) != want.result)
    return "the call then gives " + result_text(result) + "\n  instead of " + want.result;
  const std::string after =
      handle.all_or_nothing([](const Kernel& k) { return kernel_state_text(k); });
  if (after != want.after)
    return "the call then leaves another kernel:" + first_difference(want.after, after);
  return std::nullopt;
}

// After a call that failed part way: the faults it left behind, or those
// of the integrity check and of the same call made again, which must give
// what it gives on a kernel that never saw a failure (`checked`).
std::optional<std::string> check_failed_call(KernelHandle& handle, const Held& held,
                                             const Case& c, const std::string& before,
                                             const Outcome& checked) {
  if (auto fault = check_after_failure(handle, before)) return fault;
  const SyscallResult check =
      handle.all_or_nothing([](Kernel& k) { return call(k, kAlpha, Op::IntegrityCheck); });
  if (check.outcome != AuditOutcome::Success)
    return "the integrity check fails: " + debug_text(check.audit.error);
  return check_call(handle, handle.all_or_nothing([&](Kernel& k) {
    return swept(k, c, c.payload(held));
  }), checked);
}

// Sweeps the failing allocation of `c`'s call until the call makes fewer
// allocations than the failure waits for; returns the first fault found,
// or nothing.
std::optional<std::string> sweep(const Case& c, Build build) {
  const Outcome direct = reference(c, build, false);
  const Outcome checked = reference(c, build, true);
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
    const std::optional<std::string> fault =
        result ? check_call(handle, *result, direct)
               : check_failed_call(handle, held, c, before, checked);
    if (fault) return *fault + at;
    // The sweep ends with the first call that made fewer allocations.
    if (!reached) return std::nullopt;
  }
  return "the call never succeeded";
}

// Sweeps a failure of the clocks through `c`'s call: the first reading of
// either clock throws, then the second, and so on until the call reads
// them fewer times; returns the first fault found, or nothing.
std::optional<std::string> sweep_clock(const Case& c, Build build) {
  const Outcome checked = reference(c, build, true);
  for (long failing = 0; failing < 100; ++failing) {
    Held held;
    KernelHandle handle = build(held);
    const std::string before = kernel_state_text(unlocked(handle));
    held.clock->readings_before_failure = failing;
    try {
      static_cast<void>(swept(unlocked(handle), c, c.payload(held)));
    } catch (const ClockFailure&) {
    }
    // Unchanged when the call read the clocks fewer times.
    if (held.clock->readings_before_failure >= 0) return std::nullopt;
    if (auto fault = check_failed_call(handle, held, c, before, checked))
      return *fault + " (clock reading " + std::to_string(failing) + " failed)";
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

// The calls that meet the edges of the kernel built by build_at_the_edges.
const std::vector<Case>& cases_at_the_edges() {
  static const std::vector<Case> all = {
      {"AgentRegister into a full agent table", "", Op::AgentRegister,
       [](const Held&) -> P { return payload::AgentRegister{"new", "ns:new", "role", {}, {}}; }},
      {"AgentStart into a full context table", kDelta, Op::AgentStart,
       [](const Held&) -> P { return {}; }},
      {"SessionCreate into a full session table", kAlpha, Op::SessionCreate,
       [](const Held&) -> P { return payload::SessionCreate{"new", std::nullopt, "s1"}; }},
      {"MemWrite of new texts into a session not yet listed", kAlpha, Op::MemWrite,
       [](const Held&) -> P {
         return payload::MemWrite{packet("new", "ns:a", "s2", "a subject not yet pooled")};
       }},
      {"MemWrite into a namespace not yet listed", "pid:000007", Op::MemWrite,
       [](const Held&) -> P { return payload::MemWrite{packet("new", "ns:fresh", std::nullopt)}; }},
      {"MemEvict compacting the packet table", kAlpha, Op::MemEvict,
       [](const Held& h) -> P {
         return payload::MemEvict{
             std::vector<Cid>(h.alpha_kept.begin(), h.alpha_kept.begin() + 40), 0};
       }},
      {"IndexRebuild dropping an emptied list", kAlpha, Op::IndexRebuild,
       [](const Held&) -> P { return {}; }},
      {"MemRead through a lapsed grant", kAlpha, Op::MemRead,
       [](const Held& h) -> P { return payload::MemRead{h.r1}; }, AuditOutcome::Denied},
      {"AccessGrant of a new namespace to a grantee", kRho, Op::AccessGrant,
       [](const Held&) -> P {
         return payload::AccessGrant{"ns:r", kBeta, true, false, std::nullopt};
       }},
      {"AccessGrant into a full grantee table", kAlpha, Op::AccessGrant,
       [](const Held&) -> P {
         return payload::AccessGrant{"ns:a", kGamma, true, true, std::nullopt};
       }},
      {"LlmSchedule of an agent's first call, sorting a full queue anew", kRho, Op::LlmSchedule,
       [](const Held&) -> P { return payload::LlmSchedule{"new", "tag", 50}; }},
      {"LlmDequeue of an agent's first call", kAlpha, Op::LlmDequeue,
       [](const Held&) -> P { return {}; }},
      {"UpdateContext building its window's member set", kBeta, Op::UpdateContext,
       [](const Held& h) -> P { return payload::UpdateContext{{h.b1, h.a1}, 10, 0}; }},
      {"ContextSnapshot into a full snapshot table", kAlpha, Op::ContextSnapshot,
       [](const Held&) -> P { return payload::ContextSnapshot{"s1", "new"}; }},
      {"PublishAgentCard of a new DID by a first publisher", kRho, Op::PublishAgentCard,
       [](const Held&) -> P { return payload::PublishAgentCard{card("did:new", "rho")}; }},
      {"RegisterAgentDid into a full DID table", kAlpha, Op::RegisterAgentDid,
       [](const Held&) -> P {
         return payload::RegisterAgentDid{
             DidVerificationMethod{"did:new", "Ed25519", "ef", {}, 9, false}};
       }},
      {"RegisterAgentDid replacing a DID", kAlpha, Op::RegisterAgentDid,
       [](const Held&) -> P {
         return payload::RegisterAgentDid{
             DidVerificationMethod{"did:a", "Ed25519", "0123", {}, 7, false}};
       }},
      {"McpRegisterBridge into a full bridge table", kAlpha, Op::McpRegisterBridge,
       [](const Held&) -> P { return payload::McpRegisterBridge{bridge("new")}; }},
      {"McpRegisterBridge replacing a bridge", kAlpha, Op::McpRegisterBridge,
       [](const Held&) -> P {
         McpBridge replacement = bridge("br1");
         replacement.tools.push_back(McpToolSpec{"write", "", {}, "", ""});
         return payload::McpRegisterBridge{replacement};
       }},
      {"A2AOpenChannel into a full channel table", kAlpha, Op::A2AOpenChannel,
       [](const Held&) -> P { return payload::A2AOpenChannel{"new", "peer", "t"}; }},
      {"PortCreate into full port tables", kAlpha, Op::PortCreate,
       [](const Held&) -> P {
         return payload::PortCreate{PortType::MemoryShare, PortDirection::Send, {}, {}, 2,
                                    std::nullopt};
       }},
      {"SendSignal past the cap of pending signals", kAlpha, Op::SendSignal,
       [](const Held&) -> P {
         return payload::SendSignal{kDelta, signal_of(AgentSignal::Interrupt{})};
       }},
      {"AccessCheck at the end of an audit chunk", kAlpha, Op::AccessCheck,
       [](const Held&) -> P { return payload::AccessCheck{"ns:a", "read"}; }},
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
  for (const Case& c : cases_at_the_edges())
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
  for (const std::string& name : kChangedByAFailedCallToday)
    EXPECT_TRUE(names.contains(name)) << name << " is listed but has no case";
}

// Runs `sweep` over `cases`, each of which must pass unless it is listed
// in kChangedByAFailedCallToday, which must then fail.
void sweep_all(const std::vector<Case>& cases, Build build,
               std::optional<std::string> (*sweep)(const Case&, Build)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> fault = sweep(c, build);
    if (::testing::Test::HasFatalFailure()) return;
    const bool listed = kChangedByAFailedCallToday.contains(c.name);
    if (fault && !listed) ADD_FAILURE() << c.name << ": " << *fault;
    if (!fault && listed)
      ADD_FAILURE() << c.name << " now passes: remove \"" << c.name
                    << "\" from kChangedByAFailedCallToday";
  }
}

TEST(EveryOperationAllocationFailure, AFailedCallLeavesTheKernelAsItWas) {
  sweep_all(cases(), &build, &sweep);
}

TEST(EveryOperationAllocationFailure, TheSecondKernelStandsAtEveryEdge) {
  Held held;
  KernelHandle handle = build_at_the_edges(held);
  Kernel& k = unlocked(handle);
  for (const auto& [edge, met] : edges(k)) EXPECT_TRUE(met) << edge;
  EXPECT_EQ(held.writer, cases_at_the_edges()[4].caller);
  // The removal of the kept packets compacts the table.
  const Case& removal = cases_at_the_edges()[5];
  ASSERT_EQ(removal.operation, Op::MemEvict);
  EXPECT_EQ(swept(k, removal, removal.payload(held)).outcome, AuditOutcome::Success);
  EXPECT_LT(KernelTestAccess::removed_packet_slots(k), 64u);
}

TEST(EveryOperationAllocationFailure, AFailedCallAtTheEdgesLeavesTheKernelAsItWas) {
  sweep_all(cases_at_the_edges(), &build_at_the_edges, &sweep);
}

TEST(EveryOperationAllocationFailure, AFailedClockLeavesTheKernelAsItWas) {
  sweep_all(cases(), &build, &sweep_clock);
  sweep_all(cases_at_the_edges(), &build_at_the_edges, &sweep_clock);
}

}  // namespace
}  // namespace qel::testing
