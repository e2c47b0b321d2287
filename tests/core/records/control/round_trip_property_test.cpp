// Write-read-write property: every record built from random values is written,
// read back equal, and written again to the same text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/records/control/agent_control_block.h"
#include "core/records/control/delegation_proof.h"
#include "core/records/control/execution_policy.h"
#include "core/records/control/kernel_audit_entry.h"
#include "core/records/control/port.h"

namespace qel {
namespace {

// Draws records from one seeded engine, so a seed replays the same values as long as the calls
// keep their order and the standard library stays the same: the engine's output is standardised,
// but the distribution's is not. Small helpers make scalars, text and lists, and the record
// methods combine them.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : rng_(seed) {}

  // Returns 0 to n - 1. Callers must pass n above 0, because n - 1 would otherwise wrap to the
  // largest uint64_t.
  uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }

  // Small and extreme values are as likely as arbitrary ones.
  uint64_t u64() {
    switch (below(3)) {
      case 0: return below(3);
      case 1: return UINT64_MAX - below(3);
      default: return rng_();
    }
  }
  // The narrower types reuse u64() by truncation, which moves its extremes: UINT64_MAX, and the
  // two values below it, become -1, -2 and -3 here, 4294967295 and down in u32(), and 255 and down
  // in u8().
  int64_t i64() { return static_cast<int64_t>(u64()); }
  uint32_t u32() { return static_cast<uint32_t>(u64()); }
  uint8_t u8() { return static_cast<uint8_t>(u64()); }

  double f64() {
    switch (below(4)) {
      case 0: return 0.0;
      // Negative zero equals 0.0 under ==, so a sign lost while reading would show only in the
      // rewritten text.
      case 1: return -0.0;
      // Gives fractions with short exact binary forms for small inputs: 1 becomes 0.0009765625.
      case 2: return static_cast<double>(i64()) / 1024.0;
      default:
        for (;;) {  // any finite double
          const double d = std::bit_cast<double>(rng_());
          // Infinities and NaN have no JSON number form, and NaN is not equal to itself, which
          // would break the comparison after reading. They take up 1 in 2048 bit patterns, so the
          // loop seldom repeats.
          if (std::isfinite(d)) return d;
        }
    }
  }

  std::string text() {
    // Mixes characters that JSON must escape (quote, backslash, control characters) with plain
    // ones and with two-, three- and four-byte UTF-8 sequences. Each piece is valid UTF-8 by
    // itself, so joining them in any order stays valid.
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1b", "\x7f",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "pid:000001", "ns:a/b", "*"};
    std::string out;
    // Takes zero to five pieces, so empty strings turn up regularly as ids, keys and list members.
    for (uint64_t n = below(6); n > 0; --n) out += pieces[below(pieces.size())];
    return out;
  }

  template <class T, class Make>
  std::vector<T> list(Make make) {
    std::vector<T> out;
    // Zero to three elements; a quarter of the lists are empty, which exercises fields that are
    // omitted when empty.
    for (uint64_t n = below(4); n > 0; --n) out.push_back(make());
    return out;
  }
  std::vector<std::string> texts() { return list<std::string>([&] { return text(); }); }

  template <class T, class Make>
  std::optional<T> maybe(Make make) {
    // make() runs only when the value is present, so an absent field uses one draw and shifts the
    // values that follow.
    if (coin()) return make();
    return std::nullopt;
  }
  std::optional<std::string> maybe_text() { return maybe<std::string>([&] { return text(); }); }

  template <TabledEnum E>
  E pick() {
    const auto& vs = EnumTraits<E>::variants;
    // Indexes the enum's own table, so a variant added there is drawn without a change here.
    return vs[below(vs.size())].value;
  }

  AgentRole role() {
    const auto kind = pick<AgentRole::Kind>();
    // The custom role is the one kind given a name, so it goes through its factory, while the
    // others are built from the kind alone.
    return kind == AgentRole::Custom ? AgentRole::custom(text()) : AgentRole(kind);
  }

  RateLimit rate_limit() { return {u32(), u32(), u32()}; }

  ToolBinding tool_binding() {
    return {text(), text(), texts(), texts(),
            maybe<RateLimit>([&] { return rate_limit(); }), text(), coin()};
  }

  // Values are matched to fields by position, and braces evaluate them left to right. Neighbouring
  // fields of one type could be swapped without a compile error, so keep this in step with the
  // struct; the same holds for the other brace-built records.
  MemoryRegion region() {
    return {text(), u64(), u64(), u64(), u64(), u64(), u64(),
            {coin(), coin(), coin(), coin(), coin(), coin()}, pick<EvictionPolicy>(), coin()};
  }

  // Each field is present or absent independently, and a present list may still be empty, so unset
  // and empty both have to survive the round trip.
  MountFilter filter() {
    MountFilter f;
    f.packet_types = maybe<std::vector<PacketType>>(
        [&] { return list<PacketType>([&] { return pick<PacketType>(); }); });
    f.time_range = maybe<std::pair<int64_t, int64_t>>([&] { return std::pair{i64(), i64()}; });
    f.entity_filter = maybe<std::vector<std::string>>([&] { return texts(); });
    f.tier_filter = maybe<std::vector<MemoryTier>>(
        [&] { return list<MemoryTier>([&] { return pick<MemoryTier>(); }); });
    f.max_packets = maybe<uint64_t>([&] { return u64(); });
    return f;
  }

  NamespaceMount mount() {
    return {text(), text(), pick<MountMode>(), list<MountFilter>([&] { return filter(); })};
  }

  AgentSignal signal() {
    using S = AgentSignal;
    // The bound must equal the number of branches, here cases 0 to 13 plus default. A new signal
    // needs its own case and a higher bound, or it is never drawn.
    switch (below(15)) {
      case 0: return {S::Terminate{}};
      case 1: return {S::Kill{}};
      case 2: return {S::Suspend{}};
      case 3: return {S::Resume{}};
      case 4: return {S::Interrupt{}};
      case 5: return {S::TokenBudgetWarning{u64()}};
      case 6: return {S::TokenBudgetExhausted{}};
      case 7: return {S::MemoryPressure{u8()}};
      case 8: return {S::SecurityAlert{f64()}};
      case 9: return {S::PeerDown{text()}};
      case 10: return {S::PolicyUpdated{text()}};
      case 11: return {S::ApprovalGranted{text()}};
      case 12: return {S::ApprovalDenied{text()}};
      case 13: return {S::Custom{text(), list<uint8_t>([&] { return u8(); })}};
      default: return {S::ContextPressure{text(), u64(), u64()}};
    }
  }

  SignalHandler handler() {
    using A = SignalHandlerAction;
    SignalHandler h;
    h.signal_type = text();
    switch (below(5)) {
      case 0: h.action = {A::Ignore{}}; break;
      case 1: h.action = {A::Default{}}; break;
      case 2: h.action = {A::ExecuteVakya{text()}}; break;
      case 3: h.action = {A::TransitionPhase{pick<AgentPhase>()}}; break;
      default: h.action = {A::ForwardToChildren{}}; break;
    }
    return h;
  }

  TokenBudget budget() {
    return {text(), u64(), u64(), u64(), u64(), u64(), text(), i64(), i64(), coin()};
  }

  AgentControlBlock block() {
    // Fields not assigned below keep whatever create() gives them. Function arguments have no
    // fixed evaluation order, so which draw lands in which of these four may differ between
    // compilers.
    AgentControlBlock b = AgentControlBlock::create(text(), text(), text(), i64());
    b.agent_role = maybe_text();
    b.status = pick<AgentStatus>();
    b.priority = u8();
    b.memory_region = region();
    b.active_sessions = texts();
    b.total_packets = u64();
    b.total_tokens_consumed = u64();
    b.total_cost_usd = f64();
    b.capabilities = texts();
    b.readable_namespaces = texts();
    b.writable_namespaces = texts();
    b.allowed_tools = texts();
    b.model = maybe_text();
    b.framework = maybe_text();
    b.parent_pid = maybe_text();
    b.child_pids = texts();
    b.last_active_at = i64();
    b.terminated_at = maybe<int64_t>([&] { return i64(); });
    b.termination_reason = maybe_text();
    b.phase = pick<AgentPhase>();
    b.role = role();
    b.namespace_mounts = list<NamespaceMount>([&] { return mount(); });
    b.tool_bindings = list<ToolBinding>([&] { return tool_binding(); });
    b.signal_handlers = list<SignalHandler>([&] { return handler(); });
    b.pending_signals = list<AgentSignal>([&] { return signal(); });
    b.agent_priority = pick<AgentPriority>();
    b.token_budget = maybe<TokenBudget>([&] { return budget(); });
    return b;
  }

  Port port() {
    return {text(), pick<PortType>(), text(), texts(), pick<PortDirection>(), coin(), u32(),
            list<PacketType>([&] { return pick<PacketType>(); }), texts(), u8(), i64(),
            maybe<int64_t>([&] { return i64(); }), coin()};
  }

  ExecutionPolicy policy() {
    ExecutionPolicy p;
    p.role = role();
    p.allowed_ops = list<KernelOperation>([&] { return pick<KernelOperation>(); });
    p.phase_transitions = list<PhaseTransition>([&] {
      return PhaseTransition{pick<AgentPhase>(), pick<KernelOperation>(), pick<AgentPhase>()};
    });
    // A repeated key overwrites the earlier entry, so the map can end up with fewer entries than
    // the loop has steps.
    for (uint64_t n = below(4); n > 0; --n) p.rate_limits[text()] = rate_limit();
    p.budget = {u64(), f64(), u32(), u32(), coin()};
    return p;
  }

  DelegationProof proof() {
    return {text(), text(), text(), texts(), texts(), i64(), maybe_text(), maybe_text(),
            i64(), coin()};
  }

  // The list of proofs may be empty, which tests a chain that has only its text.
  DelegationChain chain() { return {list<DelegationProof>([&] { return proof(); }), text()}; }

  // Assigns all twenty fields, so the keys that are written only when set come and go
  // independently between seeds.
  KernelAuditEntry audit_entry() {
    KernelAuditEntry e;
    e.audit_id = text();
    e.timestamp = i64();
    e.operation = pick<KernelOperation>();
    e.agent_pid = text();
    e.target = maybe_text();
    e.outcome = pick<AuditOutcome>();
    e.reason = maybe_text();
    e.error = maybe_text();
    e.duration_us = maybe<uint64_t>([&] { return u64(); });
    e.vakya_id = maybe_text();
    e.before_hash = maybe_text();
    e.after_hash = maybe_text();
    e.merkle_root = maybe_text();
    e.scitt_receipt_cid = maybe_text();
    e.natural_language = maybe_text();
    e.business_impact = maybe_text();
    e.remediation_hint = maybe_text();
    e.causal_chain = texts();
    e.severity = pick<AuditSeverity>();
    e.gen_ai_attrs = maybe<GenAiAttributes>([&] {
      return GenAiAttributes{text(), text(), text(), u64(), u64(), maybe_text(), f64(),
                             maybe_text()};
    });
    return e;
  }

 private:
  std::mt19937_64 rng_;
};

// Needs both checks: equality catches a value changed by reading, and the second text catches
// differences that == does not see, such as the sign of zero.
template <class T>
void expect_round_trip(const T& value, uint64_t seed) {
  const std::string first = to_json(value);
  const auto read = from_json<T>(first);
  // A failed ASSERT returns from this helper before value() is used on a failed read. The caller
  // still goes on to the next record, so one seed can report several failures.
  ASSERT_TRUE(read.ok()) << "seed " << seed << ": " << read.error().to_string() << "\n"
                         << first;
  EXPECT_TRUE(read.value() == value) << "seed " << seed << "\n" << first;
  EXPECT_EQ(to_json(read.value()), first) << "seed " << seed;
}

TEST(RoundTripPropertyTest, RandomRecordsWriteReadWrite) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    // One generator serves all ten records of a seed, so each record depends on the draws before
    // it. To reproduce a failure, run the calls from the start of that seed in this order; adding
    // or moving one changes the records after it.
    RandomValues g(seed);
    expect_round_trip(g.block(), seed);
    expect_round_trip(g.port(), seed);
    expect_round_trip(g.policy(), seed);
    expect_round_trip(g.chain(), seed);
    expect_round_trip(g.audit_entry(), seed);
    expect_round_trip(g.tool_binding(), seed);
    expect_round_trip(g.mount(), seed);
    expect_round_trip(g.signal(), seed);
    expect_round_trip(g.handler(), seed);
    expect_round_trip(g.budget(), seed);
  }
}

}  // namespace
}  // namespace qel
