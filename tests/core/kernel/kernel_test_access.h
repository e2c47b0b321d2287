#pragma once
// Test access to a kernel's private state: counters and agent fields that
// no operation sets, a hand-driven clock, and the parts no accessor shows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/manual_clock.h"
#include "core/kernel/saturating.h"

namespace qel {

class KernelTestAccess {
 public:
  static void set_next_audit_id(Kernel& k, uint64_t next) {
    k.next_audit_id_ = next;
  }
  // Sets the most entries the log keeps (0: none, every entry goes
  // straight to the archive). A cap below the log's length takes effect at
  // once: the oldest entries past it move to the archive, each move whole,
  // and the cap changes once they have all moved.
  static void set_audit_cap(Kernel& k, uint64_t cap) {
    while (!k.audit_log_.empty() && k.audit_log_.size() > cap) {
      k.audit_log_.move_front_to(k.audit_archive_);
      k.archived_count_ = saturating_add<uint64_t>(k.archived_count_, 1);
    }
    k.audit_cap_ = cap;
  }
  static AgentControlBlock& agent(Kernel& k, const std::string& pid) {
    return k.agents_.at(pid);
  }
  // Moves an agent's home, which no operation does, keeping the kernel's
  // index of agents by home.
  static void move_home(Kernel& k, const std::string& pid, const std::string& ns) {
    AgentControlBlock& a = k.agents_.at(pid);
    std::erase(k.agents_by_home_.at(a.namespace_), &a);
    if (k.agents_by_home_.at(a.namespace_).empty()) k.agents_by_home_.erase(a.namespace_);
    k.agents_by_home_[ns].push_back(&a);
    a.namespace_ = ns;
  }
  static void set_role(Kernel& k, const std::string& pid, AgentRole role) {
    k.agents_.at(pid).role = std::move(role);
  }
  static void set_usage(Kernel& k, const std::string& pid, uint64_t tokens,
                        double cost) {
    AgentControlBlock& a = k.agents_.at(pid);
    a.total_tokens_consumed = tokens;
    a.total_cost_usd = cost;
  }
  static void add_mount(Kernel& k, const std::string& pid, NamespaceMount m) {
    k.agents_.at(pid).namespace_mounts.push_back(std::move(m));
  }

  static const PacketTable& packet_table(const Kernel& k) { return k.packets_; }
  static const Kernel::TextMap<std::unordered_set<Cid>>& window_members(const Kernel& k) {
    return k.context_window_members_;
  }
  static const AgentCardIndex& card_index(const Kernel& k) { return k.agent_card_index_; }
  static const std::optional<Sha256Digest>& last_audit_digest(const Kernel& k) {
    return k.last_audit_hash_;
  }

  // What the kernel's own containers keep beside what their accessors show.
  // Each text the packet table's pool holds, with its count of holders.
  static std::vector<std::pair<std::string, uint32_t>> pooled_texts(const Kernel& k) {
    std::vector<std::pair<std::string, uint32_t>> held;
    for (const auto& item : k.packets_.pool_.items_)
      if (item.holders != 0) held.emplace_back(item.text, item.holders);
    return held;
  }
  // The packet table's slots of removed packets, dropped by its next compaction.
  static std::size_t removed_packet_slots(const Kernel& k) {
    return k.packets_.entries_.size() - k.packets_.live_;
  }
  // The order the LLM queue keeps, which the next schedule brings into the
  // kernel's policy, and the rank its next entry gets.
  static SchedulerPolicy llm_queue_policy(const Kernel& k) { return k.llm_queue_.heap_policy_; }
  static uint64_t llm_queue_next_rank(const Kernel& k) { return k.llm_queue_.next_rank_; }
  // The ranks of the queued entries, in queue order.
  static std::vector<uint64_t> llm_queue_ranks(const Kernel& k) {
    std::vector<uint64_t> ranks;
    for (const auto& key : k.llm_queue_.ordered_keys()) ranks.push_back(key.rank);
    return ranks;
  }
  // Each agent's count of queued calls, as kept.
  static std::vector<std::pair<std::string, uint64_t>> llm_pending(const Kernel& k) {
    return {k.llm_queue_.pending_.begin(), k.llm_queue_.pending_.end()};
  }
  // The card index: each publisher's DID and sequence number, each DID's
  // publishers by sequence number, and the next sequence number.
  static std::vector<std::string> card_index_lines(const Kernel& k) {
    const AgentCardIndex& index = k.agent_card_index_;
    std::vector<std::string> lines;
    for (const auto& [pid, published] : index.by_pid_)
      lines.push_back("publisher " + pid + ": " + published.did + " #" +
                      std::to_string(published.sequence));
    for (const auto& [did, publishers] : index.by_did_) {
      std::string line = "did " + did + ":";
      for (const auto& [sequence, pid] : publishers)
        line += " #" + std::to_string(sequence) + " " + pid;
      lines.push_back(std::move(line));
    }
    lines.push_back("next sequence " + std::to_string(index.next_sequence_));
    return lines;
  }
  // Whether the next insertion into `items` makes room first, as
  // make_room_for does: a hash table at its load bound, a vector at its
  // capacity, a position index at its load bound.
  template <class Items>
  static bool grows_next(const Items& items) {
    if constexpr (requires { items.bucket_count(); })
      return static_cast<double>(items.size() + 1) >=
             static_cast<double>(items.bucket_count()) * items.max_load_factor();
    else if constexpr (requires { items.capacity(); })
      return items.size() == items.capacity();
    else
      return !items.has_room_for(1);
  }
  // The same for each container of the kernel that no accessor shows, by name.
  static std::vector<std::pair<std::string, bool>> hidden_growth(const Kernel& k) {
    const LlmScheduler& queue = k.llm_queue_;
    const TextPool& pool = k.packets_.pool_;
    return {
        {"grantee table", grows_next(k.access_grants_.by_grantee_)},
        {"llm queue heap", grows_next(queue.heap_)},
        {"llm queue slots", queue.free_slots_.empty() && grows_next(queue.slots_)},
        {"llm pending counts", grows_next(queue.pending_)},
        {"card index publishers", grows_next(k.agent_card_index_.by_pid_)},
        {"card index dids", grows_next(k.agent_card_index_.by_did_)},
        {"packet position index", grows_next(k.packets_.index_)},
        {"pooled text index", grows_next(pool.index_)},
    };
  }
  // Each grantee the grant table keeps a map for, with its count of grants.
  static std::vector<std::pair<std::string, std::size_t>> grantees(const Kernel& k) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& [grantee, spaces] : k.access_grants_.by_grantee_)
      out.emplace_back(grantee, spaces.size());
    return out;
  }
};

}  // namespace qel
