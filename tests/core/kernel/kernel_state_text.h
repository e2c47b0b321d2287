#pragma once
// The whole state of a kernel as one text, the same for two kernels exactly
// when they hold the same state, whatever the layout of their hash tables:
// tables keyed by text are written in key order, lists in their own order,
// records as their JSON form (every field, in declaration order) or, for
// those without one, their debug text. Tests compare it to show that a call
// left a kernel as it was, or as a call on another kernel left that one.
//
// It holds, member by member: the counters (next pid, audit id and port id,
// the scheduler policy, the audit cap, the archived count, the run of
// generated session ids); the audit log's entries, its tally, the archive's
// entries and the newest hash as bytes and as text; the agents; the
// sessions; the packets in first-stored order, each with its origin and
// seal, and the pooled texts with their counts of holders; the namespace
// and session indexes in list order; the contexts, the snapshots and the
// window member sets; the grants and the grantees the grant table keeps a
// map for; the ports and their queues; the policies and the rate counters;
// the LLM runtimes and queue (in queue order with each entry's rank, the
// order it is kept in, the next rank and each agent's pending count as
// kept); the DIDs, the cards and the card index, both through lookups (the
// publisher each DID of a card or of the DID table resolves to) and as
// kept (each publisher's DID and sequence number, each DID's publishers,
// the next sequence number); the bridges and the channels. Left out are what holds nothing between calls or only
// speeds a lookup: the scratch text the audit hash is written into, the
// caller of the call being handled, the cache of the latest caller, whether
// an identifier list keeps a position index, and where the containers keep
// their items (chunks, free slots, buckets, the slots of removed packets
// that the packet table has yet to compact away).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/debug/debug_text.h"
#include "core/schema/cid_codec.h"
#include "core/schema/json_codec.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_test_access.h"

namespace qel {

namespace kernel_state_text_detail {

template <class T>
std::string record_text(const T& value) {
  if constexpr (JsonCodable<T>) {
    return to_json(value);
  } else {
    return debug_text(value);
  }
}

// Lines of one table, sorted, under a heading.
inline void append_sorted(std::string& out, std::string_view heading,
                          std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  out += heading;
  out += " (" + std::to_string(lines.size()) + ")\n";
  for (const std::string& line : lines) out += "  " + line + "\n";
}

template <class Map>
void append_records(std::string& out, std::string_view heading, const Map& map) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : map) lines.push_back(debug_text(key) + ": " + record_text(value));
  append_sorted(out, heading, std::move(lines));
}

template <class Map>
void append_lists(std::string& out, std::string_view heading, const Map& index) {
  std::vector<std::string> lines;
  for (const auto& [key, list] : index) {
    std::string line = debug_text(key) + ":";
    for (const Cid& cid : list) line += " " + cid.to_string();
    lines.push_back(std::move(line));
  }
  append_sorted(out, heading, std::move(lines));
}

}  // namespace kernel_state_text_detail

inline std::string kernel_state_text(const Kernel& k) {
  using namespace kernel_state_text_detail;
  std::string out;
  out += "next pid " + std::to_string(k.next_pid()) + ", next audit id " +
         std::to_string(k.next_audit_id()) + ", next port id " + std::to_string(k.next_port_id()) +
         ", scheduler " + debug_text(k.scheduler_policy()) + ", audit cap " +
         std::to_string(k.audit_cap()) + ", archived " + std::to_string(k.archived_count()) +
         ", session id run " + std::to_string(k.session_id_run().first) + ".." +
         std::to_string(k.session_id_run().last) + "\n";

  out += "audit log (" + std::to_string(k.audit_log().size()) + ")\n";
  for (const KernelAuditEntry& entry : k.audit_log()) out += "  " + to_json(entry) + "\n";
  const AuditTally& tally = k.audit_log().tally();
  out += "tally " + std::to_string(tally.entries()) + " entries, " +
         std::to_string(tally.with_vakya_id()) + " with vakya id, " +
         std::to_string(tally.stamped_backwards()) + " stamped backwards;";
  for (const auto& v : EnumTraits<AuditOutcome>::variants)
    out += " " + std::string(v.pascal) + "=" + std::to_string(tally.with_outcome(v.value));
  for (const auto& v : EnumTraits<KernelOperation>::variants)
    if (tally.with_operation(v.value) != 0)
      out += " " + std::string(v.pascal) + "=" + std::to_string(tally.with_operation(v.value)) +
             "/" + std::to_string(tally.succeeded(v.value));
  out += "\naudit archive (" + std::to_string(k.audit_archive().size()) + ")\n";
  for (const KernelAuditEntry& entry : k.audit_archive()) out += "  " + to_json(entry) + "\n";
  out += "last hash " + debug_text(k.last_audit_hash()) + ", digest";
  if (const auto& digest = KernelTestAccess::last_audit_digest(k)) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += " ";
    for (const uint8_t byte : *digest) {
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  } else {
    out += " none";
  }
  out += "\n";

  append_records(out, "agents", k.agents());
  append_records(out, "sessions", k.sessions());

  const PacketTable& table = KernelTestAccess::packet_table(k);
  out += "packets (" + std::to_string(k.packets().size()) + ", " +
         std::to_string(k.sealed().size()) + " sealed, " +
         std::to_string(table.pooled_texts()) + " pooled texts)\n";
  auto origin = k.packet_origins().begin();
  for (const auto& [cid, packet] : k.packets()) {
    const auto& [origin_cid, from] = *origin;
    ++origin;
    out += "  " + cid.to_string() + (table.find(cid) == nullptr ? " (not found by its cid)" : "") +
           (k.sealed().contains(cid) ? " sealed" : "") + " by " +
           debug_text(from.writer_pid) + " as " + debug_text(from.identified_tier) +
           (origin_cid == cid ? "" : " (origin out of step)") + ": " + to_json(packet) + "\n";
  }
  {
    std::vector<std::string> lines;
    for (const auto& [text, holders] : KernelTestAccess::pooled_texts(k))
      lines.push_back(debug_text(text) + " x" + std::to_string(holders));
    append_sorted(out, "pooled texts", std::move(lines));
  }
  append_lists(out, "namespace index", k.namespace_index());
  append_lists(out, "session index", k.session_index());

  append_records(out, "contexts", k.contexts());
  {
    std::vector<std::string> lines;
    for (const auto& [cid, context] : k.snapshots())
      lines.push_back(cid.to_string() + ": " + record_text(context));
    append_sorted(out, "snapshots", std::move(lines));
  }
  {
    std::vector<std::string> lines;
    for (const auto& [pid, members] : KernelTestAccess::window_members(k)) {
      std::vector<std::string> cids;
      for (const Cid& cid : members) cids.push_back(cid.to_string());
      std::sort(cids.begin(), cids.end());
      std::string line = debug_text(pid) + ":";
      for (const std::string& cid : cids) line += " " + cid;
      lines.push_back(std::move(line));
    }
    append_sorted(out, "window members", std::move(lines));
  }
  {
    std::vector<std::string> lines;
    k.access_grants().for_each(
        [&](const std::string& grantee, const std::string& ns, const AccessGrantEntry& entry) {
          lines.push_back(debug_text(grantee) + " " + debug_text(ns) + ": read " +
                          debug_text(entry.read) + ", write " + debug_text(entry.write) +
                          ", expires " + debug_text(entry.expires_at));
        });
    out += "grant count " + std::to_string(k.access_grants().size()) + "\n";
    append_sorted(out, "grants", std::move(lines));
    lines.clear();
    for (const auto& [grantee, count] : KernelTestAccess::grantees(k))
      lines.push_back(debug_text(grantee) + ": " + std::to_string(count));
    append_sorted(out, "grantees", std::move(lines));
  }
  append_records(out, "ports", k.ports());
  {
    std::vector<std::string> lines;
    for (const auto& [id, queue] : k.port_queues()) {
      std::string line = debug_text(id) + ":";
      for (const PortMessage& message : queue) line += " " + to_json(message);
      lines.push_back(std::move(line));
    }
    append_sorted(out, "port queues", std::move(lines));
  }
  append_records(out, "policies", k.policies());
  {
    std::vector<std::string> lines;
    for (const auto& [key, counter] : k.rate_counters())
      lines.push_back(debug_text(key.first) + " " + debug_text(key.second) + ": second " +
                      std::to_string(counter.second_count) + " from " +
                      std::to_string(counter.second_window_start_ms) + ", minute " +
                      std::to_string(counter.minute_count) + " from " +
                      std::to_string(counter.minute_window_start_ms));
    append_sorted(out, "rate counters", std::move(lines));
  }
  append_records(out, "llm runtime", k.llm_runtime());
  {
    const LlmScheduler& queue = k.llm_queue();
    out += "llm queue (" + std::to_string(queue.size()) + ", kept in " +
           debug_text(KernelTestAccess::llm_queue_policy(k)) + " order, next rank " +
           std::to_string(KernelTestAccess::llm_queue_next_rank(k)) + ")\n";
    const std::vector<uint64_t> ranks = KernelTestAccess::llm_queue_ranks(k);
    std::size_t at = 0;
    std::vector<std::string> pids;
    for (const LlmQueueEntry& entry : queue.entries()) {
      out += "  #" + (at < ranks.size() ? std::to_string(ranks[at]) : std::string("?")) + " " +
             to_json(entry) + "\n";
      ++at;
      pids.push_back(entry.agent_pid);
    }
    for (const auto& [pid, agent] : k.agents()) pids.push_back(pid);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    out += "  pending:";
    for (const std::string& pid : pids)
      if (const uint64_t n = queue.pending_for(pid); n != 0)
        out += " " + pid + "=" + std::to_string(n);
    out += "\n";
    std::vector<std::string> lines;
    for (const auto& [pid, n] : KernelTestAccess::llm_pending(k))
      lines.push_back(debug_text(pid) + "=" + std::to_string(n));
    append_sorted(out, "llm pending counts as kept", std::move(lines));
  }
  append_records(out, "dids", k.dids());
  append_records(out, "agent cards", k.agent_cards());
  {
    // The index shows itself only through lookups: every DID a card or the
    // DID table names.
    std::vector<std::string> dids;
    for (const auto& [pid, card] : k.agent_cards()) dids.push_back(card.did.did);
    for (const auto& [did, method] : k.dids()) dids.push_back(did);
    std::sort(dids.begin(), dids.end());
    dids.erase(std::unique(dids.begin(), dids.end()), dids.end());
    std::vector<std::string> lines;
    for (const std::string& did : dids) {
      const std::string* publisher = KernelTestAccess::card_index(k).latest(did);
      lines.push_back(debug_text(did) + " -> " +
                      (publisher == nullptr ? std::string("none") : debug_text(*publisher)));
    }
    append_sorted(out, "card index", std::move(lines));
    append_sorted(out, "card index as kept", KernelTestAccess::card_index_lines(k));
  }
  append_records(out, "mcp bridges", k.mcp_bridges());
  append_records(out, "a2a channels", k.a2a_channels());
  return out;
}

}  // namespace qel
