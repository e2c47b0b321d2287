// Construction, accessors, policy installation and the packet store's
// bookkeeping shared by the memory handlers.
#include "core/kernel/kernel.h"

#include <cmath>
#include <unordered_set>

#include "core/kernel/saturating.h"

namespace qel {

std::size_t Kernel::RateKeyHash::operator()(const RateKey& key) const noexcept {
  const std::size_t a = std::hash<std::string>{}(key.first);
  const std::size_t b = std::hash<std::string>{}(key.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

Kernel::Kernel() : Kernel(std::make_shared<SystemClock>()) {}

Kernel::Kernel(std::shared_ptr<KernelClock> clock) : clock_(std::move(clock)) {}

std::optional<KernelError> Kernel::install_policy(ExecutionPolicy policy) {
  const double cost_limit = policy.budget.max_cost_per_session_usd;
  std::string role = to_string(policy.role);
  if (!std::isfinite(cost_limit) || cost_limit < 0) {
    return KernelError::invalid_state(
        "cost limit of the policy for role " + role +
        " must be a finite, non-negative number");
  }
  policies_.insert_or_assign(std::move(role), std::move(policy));
  return std::nullopt;
}

const AgentControlBlock* Kernel::get_agent(std::string_view pid) const {
  const auto it = agents_.find(pid);
  return it == agents_.end() ? nullptr : &it->second;
}

const MemPacket* Kernel::get_packet(const Cid& cid) const {
  const auto it = packets_.find(cid);
  return it == packets_.end() ? nullptr : &it->second;
}

namespace {

std::vector<const MemPacket*> packets_of(
    const Kernel::TextMap<CidList>& index,
    const std::unordered_map<Cid, MemPacket>& packets, std::string_view key) {
  std::vector<const MemPacket*> out;
  const auto list = index.find(key);
  if (list == index.end()) return out;
  out.reserve(list->second.size());
  for (const Cid& cid : list->second) {
    const auto it = packets.find(cid);
    if (it != packets.end()) out.push_back(&it->second);
  }
  return out;
}

}  // namespace

std::vector<const MemPacket*> Kernel::packets_in_session(
    std::string_view id) const {
  return packets_of(session_index_, packets_, id);
}

std::vector<const MemPacket*> Kernel::packets_in_namespace(
    std::string_view ns) const {
  return packets_of(namespace_index_, packets_, ns);
}

bool Kernel::store_packet(const Cid& cid, MemPacket packet,
                          const std::string& writer_pid,
                          MemoryTier identified_tier) {
  if (packet.namespace_) namespace_index_[*packet.namespace_].push_back_unique(cid);
  if (packet.session_id) session_index_[*packet.session_id].push_back_unique(cid);

  const auto [it, inserted] = packets_.insert_or_assign(cid, std::move(packet));
  (void)it;
  if (!inserted) return false;  // the same content was stored before
  packet_origins_.insert_or_assign(cid, PacketOrigin{writer_pid, identified_tier});
  if (auto writer = agents_.find(writer_pid); writer != agents_.end()) {
    auto& used = writer->second.memory_region.used_packets;
    used = saturating_add<uint64_t>(used, 1);
  }
  return true;
}

void Kernel::remove_packets(const std::vector<Cid>& cids) {
  if (cids.empty()) return;
  const std::unordered_set<Cid> removed(cids.begin(), cids.end());
  // The lists that can name a packet: its namespace's, its session's and
  // its session record's. Each is purged once, however many packets go.
  std::unordered_set<std::string> namespaces;
  std::unordered_set<std::string> session_ids;
  for (const Cid& cid : removed) {
    const auto packet = packets_.find(cid);
    if (packet == packets_.end()) continue;
    if (packet->second.namespace_) namespaces.insert(*packet->second.namespace_);
    if (packet->second.session_id) session_ids.insert(*packet->second.session_id);
    packets_.erase(packet);

    if (auto origin = packet_origins_.find(cid); origin != packet_origins_.end()) {
      if (auto writer = agents_.find(origin->second.writer_pid);
          writer != agents_.end()) {
        auto& used = writer->second.memory_region.used_packets;
        used = saturating_sub<uint64_t>(used, 1);
      }
      packet_origins_.erase(origin);
    }
  }
  const auto gone = [&removed](const Cid& cid) { return removed.contains(cid); };
  for (const std::string& ns : namespaces)
    if (auto list = namespace_index_.find(ns); list != namespace_index_.end())
      list->second.erase_if(gone);
  for (const std::string& id : session_ids) {
    if (auto list = session_index_.find(id); list != session_index_.end())
      list->second.erase_if(gone);
    if (auto session = sessions_.find(id); session != sessions_.end())
      std::erase_if(session->second.packet_cids, gone);
  }
}

}  // namespace qel
