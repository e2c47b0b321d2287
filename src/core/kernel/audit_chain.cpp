#include "core/kernel/audit_chain.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/cid/sha256.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_ids.h"
#include "core/kernel/saturating.h"
#include "core/sync/allocation_failed_mid_change.h"

namespace qel {

void write_audit_hash_text(const KernelAuditEntry& entry, std::string& out) {
  std::array<char, 24> timestamp{};  // an int64_t takes at most 20 chars
  const auto stamp = std::to_chars(timestamp.data(), timestamp.data() + timestamp.size(),
                                   entry.timestamp);
  out.clear();
  out += entry.audit_id;
  out += ':';
  out.append(timestamp.data(), stamp.ptr);
  out += ':';
  out += pascal_name(entry.operation);
  out += ':';
  out += entry.agent_pid;
  out += ':';
  out += pascal_name(entry.outcome);
}

std::string audit_hash_text(const KernelAuditEntry& entry) {
  std::string text;
  text.reserve(entry.audit_id.size() + entry.agent_pid.size() + 48);
  write_audit_hash_text(entry, text);
  return text;
}

void write_sha256_hex(std::string_view text, std::string& out) {
  const Sha256Digest digest = sha256(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  write_lower_hex(digest, out);
}

void write_lower_hex(std::span<const uint8_t> bytes, std::string& out) {
  // Both digits of every byte value, looked up at once.
  static constexpr auto kPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
      pairs[2 * b] = kHex[b >> 4];
      pairs[2 * b + 1] = kHex[b & 0x0f];
    }
    return pairs;
  }();
  out.resize(2 * bytes.size());
  char* at = out.data();
  for (const uint8_t byte : bytes) {
    std::memcpy(at, &kPairs[2 * std::size_t{byte}], 2);
    at += 2;
  }
}

std::string sha256_hex(std::string_view text) {
  std::string out;
  write_sha256_hex(text, out);
  return out;
}

KernelAuditEntry Kernel::append_audit(KernelOperation operation,
                                      const std::string& agent_pid,
                                      std::optional<std::string> target,
                                      AuditOutcome outcome,
                                      std::optional<std::string> reason,
                                      std::optional<std::string> error,
                                      uint64_t duration_us,
                                      std::optional<std::string> vakya_id) {
  return commit_audit(draft_audit(operation, agent_pid, std::move(target), outcome,
                                  std::move(reason), std::move(error), std::move(vakya_id)),
                      duration_us);
}

Kernel::AuditDraft Kernel::draft_audit(KernelOperation operation, const std::string& agent_pid,
                                       std::optional<std::string> target, AuditOutcome outcome,
                                       std::optional<std::string> reason,
                                       std::optional<std::string> error,
                                       std::optional<std::string> vakya_id) {
  // The entry is built once, here, and returned by the commit; the log
  // keeps its compact form.
  AuditDraft draft;
  KernelAuditEntry& entry = draft.entry;
  write_audit_id(next_audit_id_, entry.audit_id);
  entry.operation = operation;
  entry.agent_pid = agent_pid;
  entry.target = std::move(target);
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  entry.error = std::move(error);
  entry.vakya_id = std::move(vakya_id);
  // The hash texts are written at the commit into storage made now: 64
  // hexadecimal digits each, and the hashed text's id, stamp (at most 20
  // characters), names and separators.
  entry.before_hash.emplace().reserve(2 * sizeof(Sha256Digest));
  entry.after_hash.emplace().reserve(2 * sizeof(Sha256Digest));
  audit_hash_input_.reserve(entry.audit_id.size() + agent_pid.size() + 128);
  // Once full, each append moves exactly one entry out of the front, at
  // the commit. A log above its cap (the cap was lowered) moves the excess
  // now, each move a whole step.
  while (!audit_log_.empty() && audit_log_.size() > std::max<uint64_t>(audit_cap_, 1)) {
    audit_log_.move_front_to(audit_archive_);
    archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
  }
  if (!audit_log_.empty() && audit_log_.size() >= audit_cap_) {
    audit_log_.make_room_to_move_front(audit_archive_);
    draft.move_front = true;
  }
  if (audit_cap_ > 0) draft.room = audit_log_.make_room(entry);
  return draft;
}

KernelAuditEntry Kernel::commit_audit(AuditDraft&& draft, uint64_t duration_us) {
  KernelAuditEntry& entry = draft.entry;
  const uint64_t id_number = next_audit_id_;
  entry.timestamp = now();
  entry.duration_us = duration_us;
  if (last_audit_hash_) write_lower_hex(*last_audit_hash_, *entry.before_hash);
  else entry.before_hash.reset();
  write_audit_hash_text(entry, audit_hash_input_);
  const Sha256Digest digest = sha256(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(audit_hash_input_.data()), audit_hash_input_.size()));
  write_lower_hex(digest, *entry.after_hash);

  // The entry is built; the log changes from here.
  as_one_change([&] {
    if (draft.move_front) {
      audit_log_.move_front_to(audit_archive_);
      archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
    }
    if (audit_cap_ > 0) {
      audit_log_.push_back(entry, id_number, last_audit_hash_, digest, std::move(draft.room));
    } else {
      audit_archive_.push_back_own_hash(entry);
      archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
    }
  });
  next_audit_id_ = saturating_add<uint64_t>(next_audit_id_, 1);
  last_audit_hash_ = digest;
  return std::move(entry);
}

std::optional<std::string> Kernel::last_audit_hash() const {
  if (!last_audit_hash_) return std::nullopt;
  std::string text;
  write_lower_hex(*last_audit_hash_, text);
  return text;
}

}  // namespace qel
