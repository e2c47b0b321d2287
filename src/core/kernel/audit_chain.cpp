/*
 * Turns audit entries into linked SHA-256 hashes and appends them in two steps. The prepare step
 * numbers and stamps an entry, hashes it and reserves its place in the live log or the archive;
 * the commit step then fills in the duration, stores the entry and moves the chain on. Both steps
 * share the next id and the last hash, kept as bytes and as hex text, and only the commit advances
 * them. Each prepare therefore needs its commit before the next prepare, or two entries would take
 * the same id and before-hash.
 */
#include "core/kernel/audit_chain.h"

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
  // The 48 covers the timestamp's 20 characters at most and four colons, leaving 24 for the two
  // names; longer names only cost a reallocation.
  text.reserve(entry.audit_id.size() + entry.agent_pid.size() + 48);
  write_audit_hash_text(entry, text);
  return text;
}

void write_sha256_hex(std::string_view text, std::string& out) {
  const Sha256Digest digest = sha256(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  write_lower_hex(digest, out);
}

// Looks up two digits per byte: 0xa7 is 167, so its pair starts at index 334 and reads "a7".
// `bytes` must not lie inside `out`, which is resized before they are read.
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

Kernel::PreparedAudit Kernel::prepare_audit(KernelOperation operation,
                                            const std::string& agent_pid,
                                            std::optional<std::string> target,
                                            AuditOutcome outcome,
                                            std::optional<std::string> reason,
                                            std::optional<std::string> error,
                                            std::optional<std::string> vakya_id) {
  // The entry is built once, here, and returned by the commit; the log
  // keeps its compact form.
  PreparedAudit prepared;
  KernelAuditEntry& entry = prepared.entry_;
  prepared.id_number_ = next_audit_id_;
  write_audit_id(prepared.id_number_, entry.audit_id);
  entry.timestamp = now();
  entry.operation = operation;
  entry.agent_pid = agent_pid;
  entry.target = std::move(target);
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  entry.error = std::move(error);
  entry.vakya_id = std::move(vakya_id);
  if (last_audit_hash_)
    entry.before_hash.emplace(last_audit_hash_text_.data(), last_audit_hash_text_.size());
  // The five hashed fields must be set by now. The duration is not among them, so the commit can
  // add it without making this hash stale.
  write_audit_hash_text(entry, audit_hash_input_);
  prepared.after_ = sha256(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(audit_hash_input_.data()), audit_hash_input_.size()));
  write_lower_hex(prepared.after_, entry.after_hash.emplace());

  // Once full, each append moves exactly one entry out of the front, at
  // the commit, so the log never holds more than its cap. Only tests
  // change the cap (KernelTestAccess, which moves the excess of a lowered
  // cap as it sets it); a log they cap at 0 holds nothing, its entries
  // going straight to the archive.
  if (audit_cap_ == 0) {
    prepared.archive_push_ = audit_archive_.prepare_kernel_push(
        kernel_audit_parts(entry, prepared.id_number_, last_audit_hash_, prepared.after_));
    return prepared;
  }
  // With a cap of 3 and 3 entries held, the commit first moves one out and then pushes, ending at
  // 3 again.
  if (!audit_log_.empty() && audit_log_.size() >= audit_cap_)
    prepared.move_front_ = audit_log_.prepare_move_front(audit_archive_);
  prepared.push_ =
      audit_log_.prepare_push(entry, prepared.id_number_, last_audit_hash_, prepared.after_);
  return prepared;
}

KernelAuditEntry Kernel::commit(PreparedAudit&& prepared, uint64_t duration_us) noexcept {
  KernelAuditEntry& entry = prepared.entry_;
  // Set before the archive branch below, which takes the duration from this entry when it writes
  // the packed form again.
  entry.duration_us = duration_us;
  if (prepared.move_front_) {
    audit_log_.commit(std::move(*prepared.move_front_), audit_archive_);
    archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
  }
  // The choice made at the prepare step decides here, not the current cap: without a log push, an
  // archive push was prepared.
  if (prepared.push_) {
    audit_log_.commit(std::move(*prepared.push_), duration_us);
  } else {
    audit_archive_.commit(
        std::move(*prepared.archive_push_),
        kernel_audit_parts(entry, prepared.id_number_, last_audit_hash_, prepared.after_));
    archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
  }
  next_audit_id_ = saturating_add<uint64_t>(prepared.id_number_, 1);
  // Replaced only after the pushes, since the archive branch still reads the old value as this
  // entry's before-hash.
  last_audit_hash_ = prepared.after_;
  // The text must be copied before the return moves the entry away, and must change together with
  // the bytes, as the next entry takes its before-hash text from here.
  std::memcpy(last_audit_hash_text_.data(), entry.after_hash->data(), last_audit_hash_text_.size());
  return std::move(entry);
}

// The bytes tell whether a hash exists; until the first commit sets them, the text buffer is not
// read.
std::optional<std::string> Kernel::last_audit_hash() const {
  if (!last_audit_hash_) return std::nullopt;
  return std::string(last_audit_hash_text_.data(), last_audit_hash_text_.size());
}

}  // namespace qel
