#pragma once
// The agent kernel: every registered agent, the stored memory packets with
// their namespace and session indexes, sessions, execution contexts and
// snapshots, access grants, ports, admission policies and the hash-chained
// audit log. The owner keeps it behind one mutex; the kernel takes no lock.
//
// All changes go through `dispatch`, which checks admission, runs the
// operation's handler and appends one audit entry per logged call. The
// state is readable through const accessors.
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/cid/cid.h"
#include "core/cid/sha256.h"
#include "core/enums/agent_enums.h"
#include "core/enums/agent_role.h"
#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/error/kernel_error.h"
#include "core/kernel/access_grants.h"
#include "core/kernel/agent_card_index.h"
#include "core/kernel/audit_archive.h"
#include "core/kernel/audit_log.h"
#include "core/kernel/cid_list.h"
#include "core/kernel/kernel_clock.h"
#include "core/kernel/llm_scheduler.h"
#include "core/kernel/packet_table.h"
#include "core/kernel/scheduler_policy.h"
#include "core/kernel/session_id_run.h"
#include "core/kernel/syscall_request.h"
#include "core/kernel/text_hash.h"
#include "core/records/control/agent_control_block.h"
#include "core/records/control/execution_policy.h"
#include "core/records/control/kernel_audit_entry.h"
#include "core/records/control/port.h"
#include "core/records/control/port_message.h"
#include "core/records/memory/execution_context.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/session_envelope.h"
#include "core/records/services/a2a_channel.h"
#include "core/records/services/agent_card.h"
#include "core/records/services/did_verification_method.h"
#include "core/records/services/mcp_bridge.h"
#include "core/sync/make_room.h"

namespace qel {

// Rate-limit windows of one (agent, operation) pair.
struct RateCounter {
  int64_t second_window_start_ms = 0;
  uint32_t second_count = 0;
  uint32_t minute_count = 0;
  int64_t minute_window_start_ms = 0;

  bool operator==(const RateCounter&) const = default;
};

class Kernel {
 public:
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  using RateKey = std::pair<std::string, std::string>;  // (pid, operation)
  struct RateKeyHash {
    std::size_t operator()(const RateKey& key) const noexcept;
  };

  static constexpr uint64_t kDefaultAuditCap = 100000;
  static constexpr uint64_t kDefaultContextMaxTokens = 128000;
  // Bounds on what a caller can grow by repeating a call.
  static constexpr std::size_t kMaxPendingSignals = 64;
  static constexpr std::size_t kMaxContextWindow = 65536;
  static constexpr uint64_t kMaxPendingLlmCallsPerAgent = 1024;
  static constexpr std::size_t kMaxChannelMessages = 1024;

  // A kernel on the machine's clocks.
  Kernel();
  // A kernel on the given clocks (tests drive them by hand).
  explicit Kernel(std::shared_ptr<KernelClock> clock);

  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;
  Kernel(Kernel&&) noexcept = default;
  Kernel& operator=(Kernel&&) noexcept = default;

  // The single entry for kernel operations. Never fails: refusals and
  // failures come back as results whose outcome is not Success.
  SyscallResult dispatch(SyscallRequest request);

  // An audit entry made ready before the change it records: numbered,
  // stamped, chained and hashed, with room made for it in the log (or, for
  // a log capped at 0, in the archive) and, when the log is full, the move
  // of its oldest entry to the archive prepared. Commit it with no other
  // entry appended in between.
  class [[nodiscard]] PreparedAudit {
   public:
    PreparedAudit(PreparedAudit&&) noexcept = default;
    PreparedAudit& operator=(PreparedAudit&&) noexcept = default;
    // The entry as it will be appended (its duration comes at the commit).
    const KernelAuditEntry& entry() const { return entry_; }

   private:
    friend class Kernel;
    PreparedAudit() = default;
    KernelAuditEntry entry_;
    uint64_t id_number_ = 0;
    Sha256Digest after_{};
    std::optional<AuditLog::PreparedMoveFront> move_front_;
    std::optional<AuditLog::PreparedPush> push_;
    std::optional<AuditArchive::PreparedKernelPush> archive_push_;  // a log capped at 0
  };
  PreparedAudit prepare_audit(KernelOperation operation, const std::string& agent_pid,
                              std::optional<std::string> target, AuditOutcome outcome,
                              std::optional<std::string> reason,
                              std::optional<std::string> error,
                              std::optional<std::string> vakya_id);
  // Appends a prepared entry with its duration and returns it. Allocates
  // nothing.
  KernelAuditEntry commit(PreparedAudit&& prepared, uint64_t duration_us) noexcept;

  // Installs (or replaces) the admission policy of a role, keyed by the
  // role's display text. No kernel operation does this. A cost limit that
  // is negative or not finite is refused with InvalidState.
  std::optional<KernelError> install_policy(ExecutionPolicy policy);

  // Queues `signal` on agent `pid` (keeping at most 64, oldest dropped
  // first) and applies its effect on the agent's phase and status. An
  // unknown pid drops the signal. Appends no audit entry.
  void deliver_signal(const std::string& pid, AgentSignal signal);

  // Read-only accessors. References stay valid until the kernel changes.
  const AgentControlBlock* get_agent(std::string_view pid) const;
  // A copy of the packet stored under `cid`, or nothing.
  std::optional<MemPacket> get_packet(const Cid& cid) const;
  // Copies of the packets listed for a session or a namespace, in list
  // order; the key is matched exactly (a namespace is not normalized here).
  std::vector<MemPacket> packets_in_session(std::string_view id) const;
  std::vector<MemPacket> packets_in_namespace(std::string_view ns) const;
  // The first `limit` of those, without visiting the rest.
  std::vector<MemPacket> packets_in_session(std::string_view id, std::size_t limit) const;
  std::vector<MemPacket> packets_in_namespace(std::string_view ns, std::size_t limit) const;
  // How many packets a namespace lists, from the list's size.
  std::size_t namespace_packet_count(std::string_view ns) const;

  // The live log; its entries are built on each read.
  const AuditLog& audit_log() const { return audit_log_; }
  // The entries moved out of the log, oldest first, each read back whole.
  const AuditArchive& audit_archive() const { return audit_archive_; }
  uint64_t archived_count() const { return archived_count_; }
  uint64_t audit_cap() const { return audit_cap_; }
  // The newest entry's after-hash, as the entries write it.
  std::optional<std::string> last_audit_hash() const;
  uint64_t next_pid() const { return next_pid_; }
  uint64_t next_audit_id() const { return next_audit_id_; }
  uint64_t next_port_id() const { return next_port_id_; }
  SchedulerPolicy scheduler_policy() const { return scheduler_policy_; }

  const TextMap<AgentControlBlock>& agents() const { return agents_; }
  // The agents whose home is `ns`, in registration order (none: null).
  const std::vector<const AgentControlBlock*>* agents_at_home(std::string_view ns) const {
    const auto found = agents_by_home_.find(ns);
    return found == agents_by_home_.end() ? nullptr : &found->second;
  }
  const TextMap<SessionEnvelope>& sessions() const { return sessions_; }
  // The latest run of generated session ids known to be taken (see
  // engine_create_session); kept by whoever generates them.
  const SessionIdRun& session_id_run() const { return session_id_run_; }
  void set_session_id_run(SessionIdRun run) { session_id_run_ = run; }
  // The stored packets and their origins, in the order they were first
  // stored, each handed out as a copy.
  PacketTable::View<PacketTable::PacketOf> packets() const { return packets_.packets(); }
  PacketTable::View<PacketTable::OriginOf> packet_origins() const {
    return packets_.origins();
  }
  const TextMap<ExecutionContext>& contexts() const { return contexts_; }
  const std::unordered_map<Cid, ExecutionContext>& snapshots() const {
    return snapshots_;
  }
  SealedView sealed() const { return SealedView(packets_); }
  const AccessGrantTable& access_grants() const { return access_grants_; }
  const TextMap<CidList>& namespace_index() const { return namespace_index_; }
  const TextMap<CidList>& session_index() const { return session_index_; }
  const TextMap<Port>& ports() const { return ports_; }
  // Each open port's messages, oldest first.
  using PortQueue = std::list<PortMessage>;
  const TextMap<PortQueue>& port_queues() const {
    return port_queues_;
  }
  const TextMap<ExecutionPolicy>& policies() const { return policies_; }
  const std::unordered_map<RateKey, RateCounter, RateKeyHash>& rate_counters()
      const {
    return rate_counters_;
  }
  const TextMap<double>& llm_runtime() const { return llm_runtime_; }
  const LlmScheduler& llm_queue() const { return llm_queue_; }
  const TextMap<DidVerificationMethod>& dids() const { return dids_; }
  const TextMap<AgentCard>& agent_cards() const { return agent_cards_; }
  const TextMap<McpBridge>& mcp_bridges() const { return mcp_bridges_; }
  const TextMap<A2aChannel>& a2a_channels() const { return a2a_channels_; }

 private:
  friend class KernelTestAccess;  // tests set counters and agent fields

  // Handlers: each takes over the request and the dispatch start instant
  // and appends exactly one audit entry.
  using Handler = SyscallResult (Kernel::*)(SyscallRequest&, MonoInstant);
  static Handler handler_for(KernelOperation operation);

  SyscallResult register_agent(SyscallRequest& request, MonoInstant start);
  // The refusal of an admission check, or nothing when the call is admitted.
  std::optional<SyscallResult> check_admission(SyscallRequest& request,
                                               const AgentControlBlock& caller,
                                               MonoInstant start);
  SyscallResult admission_refusal(SyscallRequest& request, MonoInstant start,
                                  std::string_view check,
                                  std::string_view reason, std::string message);

  SyscallResult handle_unbuilt(SyscallRequest& request, MonoInstant start);

  SyscallResult handle_agent_start(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_agent_suspend(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_agent_resume(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_agent_terminate(SyscallRequest& request,
                                       MonoInstant start);

  SyscallResult handle_mem_alloc(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_write(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_read(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_evict(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_promote(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_demote(SyscallRequest& request, MonoInstant start);
  // MemPromote and MemDemote work alike; the request's operation names the
  // direction in the audit entry.
  SyscallResult handle_mem_tier_change(SyscallRequest& request,
                                       MonoInstant start);
  SyscallResult handle_mem_clear(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_mem_seal(SyscallRequest& request, MonoInstant start);

  SyscallResult handle_session_create(SyscallRequest& request,
                                      MonoInstant start);
  SyscallResult handle_session_close(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_session_compress(SyscallRequest& request,
                                        MonoInstant start);

  SyscallResult handle_access_grant(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_access_revoke(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_access_check(SyscallRequest& request, MonoInstant start);

  SyscallResult handle_garbage_collect(SyscallRequest& request,
                                       MonoInstant start);
  SyscallResult handle_index_rebuild(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_integrity_check(SyscallRequest& request,
                                       MonoInstant start);

  SyscallResult handle_send_signal(SyscallRequest& request, MonoInstant start);
  // Whether delivering `signal` stamps its agent with the time.
  static bool stamps_agent(const AgentSignal& signal);
  // deliver_signal's change, `now_ms` stamping a termination: allocates
  // nothing once the agent's pending signals have room for one more.
  static void queue_signal(AgentControlBlock& agent, AgentSignal&& signal,
                           int64_t now_ms) noexcept;
  SyscallResult handle_register_signal_handler(SyscallRequest& request,
                                               MonoInstant start);

  SyscallResult handle_context_snapshot(SyscallRequest& request,
                                        MonoInstant start);
  SyscallResult handle_context_restore(SyscallRequest& request,
                                       MonoInstant start);
  SyscallResult handle_update_context(SyscallRequest& request,
                                      MonoInstant start);
  SyscallResult handle_trim_context_window(SyscallRequest& request,
                                           MonoInstant start);
  SyscallResult handle_get_context_pressure(SyscallRequest& request,
                                            MonoInstant start);
  // The identifiers of `pid`'s context window as a set, kept beside the
  // window by the context handlers: null when none is kept or the one kept
  // no longer follows the window (another path replaced it).
  std::unordered_set<Cid>* kept_window_members(const std::string& pid,
                                               const ExecutionContext& context);

  SyscallResult handle_port_create(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_port_bind(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_port_send(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_port_receive(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_port_close(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_port_delegate(SyscallRequest& request,
                                     MonoInstant start);
  // The refusal of a call on an expired port, which marks it closed.
  SyscallResult refuse_expired_port(SyscallRequest& request, MonoInstant start,
                                    const std::string& id, Port& port);

  SyscallResult handle_tool_dispatch(SyscallRequest& request,
                                     MonoInstant start);

  SyscallResult handle_set_token_budget(SyscallRequest& request,
                                        MonoInstant start);
  SyscallResult handle_record_token_usage(SyscallRequest& request,
                                          MonoInstant start);
  // A compute-accounting packet ready to be filed under its identifier,
  // outside every index.
  struct [[nodiscard]] PreparedAccounting {
    PacketTable::PreparedInsert insert;
    MemoryTier tier;
  };
  PreparedAccounting prepare_accounting_packet(const Cid& cid, MemPacket&& packet);
  void commit(PreparedAccounting&& prepared) noexcept;
  SyscallResult handle_register_cgroup(SyscallRequest& request,
                                       MonoInstant start);
  SyscallResult handle_record_compute_usage(SyscallRequest& request,
                                            MonoInstant start);

  SyscallResult handle_llm_schedule(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_llm_dequeue(SyscallRequest& request, MonoInstant start);
  SyscallResult handle_llm_scheduler_config(SyscallRequest& request,
                                            MonoInstant start);

  SyscallResult handle_register_agent_did(SyscallRequest& request,
                                          MonoInstant start);
  SyscallResult handle_revoke_agent_did(SyscallRequest& request,
                                        MonoInstant start);
  SyscallResult handle_publish_agent_card(SyscallRequest& request,
                                          MonoInstant start);
  SyscallResult handle_resolve_agent_card(SyscallRequest& request,
                                          MonoInstant start);

  SyscallResult handle_mcp_register_bridge(SyscallRequest& request,
                                           MonoInstant start);
  SyscallResult handle_mcp_invoke_tool(SyscallRequest& request,
                                       MonoInstant start);
  SyscallResult handle_mcp_deregister_bridge(SyscallRequest& request,
                                             MonoInstant start);

  SyscallResult handle_a2a_open_channel(SyscallRequest& request,
                                        MonoInstant start);
  SyscallResult handle_a2a_send_message(SyscallRequest& request,
                                        MonoInstant start);
  SyscallResult handle_a2a_update_task_state(SyscallRequest& request,
                                             MonoInstant start);
  SyscallResult handle_a2a_close_channel(SyscallRequest& request,
                                         MonoInstant start);

  // How every logged handler path ends. A path that changed nothing (a
  // refusal, a failure, a read) ends with `finish`: its entry (the
  // request's operation, pid, reason and vakya id; the given target,
  // outcome and error; the time since `start`) is made, appended and
  // returned with `value`.
  SyscallResult finish(SyscallRequest& request, MonoInstant start,
                       std::optional<std::string> target, AuditOutcome outcome,
                       std::optional<std::string> error, SyscallValue value);
  // A path that changes the kernel prepares everything first: its entry
  // (prepare_finish), the texts and the value its result carries, and room
  // in every container the change grows. It then hands the change to
  // `commit`, which reads the clock for the entry's duration, then makes
  // the change and appends the entry, neither of which can fail: a clock
  // that throws leaves the kernel as it was. The change must be declared
  // noexcept; every handler appends its prepared entry this way, so each
  // change stands inside the commit of the entry that records it, after
  // everything that can fail.
  PreparedAudit prepare_finish(SyscallRequest& request, std::optional<std::string> target,
                               AuditOutcome outcome, std::optional<std::string> error);
  template <class Change>
    requires std::is_nothrow_invocable_v<Change&>
  SyscallResult commit(PreparedAudit&& prepared, MonoInstant start, SyscallValue value,
                       Change&& change) {
    static_assert(std::is_nothrow_move_constructible_v<SyscallResult>);
    const uint64_t duration_us = elapsed_micros(start, clock_->monotonic());
    change();
    const AuditOutcome outcome = prepared.entry().outcome;
    // The entry is made straight into the result.
    return SyscallResult{commit(std::move(prepared), duration_us), std::move(value), outcome};
  }
  // The Failed entry of a foreign payload: no target, `audit_error`, and
  // the value Error "Invalid payload".
  // A record whose identifier could not be computed is never stored under a
  // stand-in identifier: the call fails and names the encoder's error.
  SyscallResult identity_failed(SyscallRequest& request, MonoInstant start,
                                const KernelError& error);
  SyscallResult invalid_payload(SyscallRequest& request, MonoInstant start,
                                std::string audit_error);

  AgentControlBlock& caller_of(const SyscallRequest& request);

  // A packet ready to be stored under its identifier: its entry in the
  // packet table prepared, and its append to its namespace's and session's
  // lists (to the list each is filed in, or to a new list in a node for a
  // key that has none yet, the map with room for it). Preparing it changes
  // no list.
  class [[nodiscard]] PreparedStore {
   public:
    PreparedStore(PreparedStore&&) noexcept = default;
    PreparedStore& operator=(PreparedStore&&) = delete;

   private:
    friend class Kernel;
    struct ListAppend {
      ListAppend(EntryToFile<TextMap<CidList>> list, CidList::PreparedAppend append)
          : list(std::move(list)), append(std::move(append)) {}
      EntryToFile<TextMap<CidList>> list;  // the key's list, or a new one
      CidList::PreparedAppend append;
    };
    explicit PreparedStore(PacketTable::PreparedInsert insert) : insert(std::move(insert)) {}
    PacketTable::PreparedInsert insert;
    std::optional<ListAppend> to_namespace;
    std::optional<ListAppend> to_session;
    AgentControlBlock* writer = nullptr;
  };
  // Prepares storing `packet` under `cid`, written by `writer_pid` and
  // identified with `identified_tier`. Throws std::bad_alloc with the
  // kernel as it was.
  PreparedStore prepare_store(const Cid& cid, MemPacket&& packet, const std::string& writer_pid,
                              MemoryTier identified_tier);
  // Stores the packet and indexes it under its namespace and session. The
  // packet counts against its writer's quota only when it was not stored
  // before; returns true in that case. Allocates nothing.
  bool commit(PreparedStore&& prepared) noexcept;
  // The removal of stored packets, with every index entry and session
  // reference to them, worked out before any is removed: the packets, the
  // lists that name them (each once, however many packets go) and their
  // writers' counts. Preparing it changes nothing.
  class [[nodiscard]] PreparedRemoval {
   public:
    PreparedRemoval(PreparedRemoval&&) noexcept = default;
    PreparedRemoval& operator=(PreparedRemoval&&) = delete;

   private:
    friend class Kernel;
    PreparedRemoval() = default;
    struct Victim {
      Cid cid;
      uint64_t* writer_count = nullptr;  // its writer's used_packets, if any
    };
    std::vector<Victim> victims;
    std::unordered_set<Cid> removed;
    std::vector<CidList*> lists;                  // namespace and session lists
    std::vector<std::vector<Cid>*> session_cids;  // sessions' own lists
  };
  // Prepares removing the packets of `cids` (those not stored are passed
  // over). Throws std::bad_alloc with the kernel as it was.
  PreparedRemoval prepare_removal(const std::vector<Cid>& cids);
  // Removes the prepared packets and lowers their writers' counts. Allocates
  // nothing but what compacting the packet table may ask for, and a
  // compaction without memory is left for a later removal (PacketTable::erase).
  void commit(PreparedRemoval&& prepared) noexcept;

  int64_t now() { return clock_->wall_millis(); }

  std::shared_ptr<KernelClock> clock_;

  AuditLog audit_log_;
  AuditArchive audit_archive_;
  uint64_t archived_count_ = 0;
  // The most entries the log keeps. Nothing but tests changes it
  // (KernelTestAccess), to 0 too: every entry then goes straight to the
  // archive.
  uint64_t audit_cap_ = kDefaultAuditCap;
  std::optional<Sha256Digest> last_audit_hash_;  // kept as raw bytes
  // The same as the entries write it, copied into the next entry as its
  // before-hash rather than written out again.
  std::array<char, 2 * sizeof(Sha256Digest)> last_audit_hash_text_{};
  std::string audit_hash_input_;  // reused for the text each entry hashes
  uint64_t next_pid_ = 1;
  uint64_t next_audit_id_ = 1;
  uint64_t next_port_id_ = 1;
  SchedulerPolicy scheduler_policy_ = SchedulerPolicy::Cfs;

  TextMap<AgentControlBlock> agents_;
  // Each home namespace's agents, in registration order: the map's entries
  // stay where they are, and no agent is removed or moves home.
  TextMap<std::vector<const AgentControlBlock*>> agents_by_home_;
  AgentControlBlock* admitted_caller_ = nullptr;  // of the call being handled
  // The agent of the latest admitted call: a run of calls from one caller
  // finds it without hashing its pid. Agents are never removed and the
  // map's entries stay where they are; a moved-from kernel forgets it.
  struct CallerCache {
    TextMap<AgentControlBlock>::value_type* entry = nullptr;
    CallerCache() = default;
    CallerCache(CallerCache&& other) noexcept : entry(std::exchange(other.entry, nullptr)) {}
    CallerCache& operator=(CallerCache&& other) noexcept {
      entry = std::exchange(other.entry, nullptr);
      return *this;
    }
  };
  CallerCache last_caller_;
  TextMap<SessionEnvelope> sessions_;
  SessionIdRun session_id_run_;
  PacketTable packets_;
  TextMap<ExecutionContext> contexts_;
  std::unordered_map<Cid, ExecutionContext> snapshots_;
  AccessGrantTable access_grants_;
  TextMap<CidList> namespace_index_;
  TextMap<CidList> session_index_;
  TextMap<Port> ports_;
  TextMap<PortQueue> port_queues_;
  TextMap<ExecutionPolicy> policies_;
  std::unordered_map<RateKey, RateCounter, RateKeyHash> rate_counters_;
  TextMap<double> llm_runtime_;
  LlmScheduler llm_queue_;
  TextMap<std::unordered_set<Cid>> context_window_members_;
  TextMap<DidVerificationMethod> dids_;
  TextMap<AgentCard> agent_cards_;
  AgentCardIndex agent_card_index_;
  TextMap<McpBridge> mcp_bridges_;
  TextMap<A2aChannel> a2a_channels_;
};

// Pointers to each of `packets`, for readers that take a span of them.
std::vector<const MemPacket*> pointers_to(const std::vector<MemPacket>& packets);

}  // namespace qel
