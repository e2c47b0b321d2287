#include "core/kernel/audit_chain.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_ids.h"
#include "core/kernel/saturating.h"

namespace qel {

std::string audit_hash_text(const KernelAuditEntry& entry) {
  std::string text;
  text.reserve(entry.audit_id.size() + entry.agent_pid.size() + 48);
  text += entry.audit_id;
  text += ':';
  text += std::to_string(entry.timestamp);
  text += ':';
  text += pascal_name(entry.operation);
  text += ':';
  text += entry.agent_pid;
  text += ':';
  text += pascal_name(entry.outcome);
  return text;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(),
                 nullptr) != 1) {
    std::abort();  // only on allocation failure inside OpenSSL
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(size) * 2, '0');
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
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
  KernelAuditEntry entry;
  entry.audit_id = format_audit_id(next_audit_id_);
  next_audit_id_ = saturating_add<uint64_t>(next_audit_id_, 1);
  entry.timestamp = now();
  entry.operation = operation;
  entry.agent_pid = agent_pid;
  entry.target = std::move(target);
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  entry.error = std::move(error);
  entry.duration_us = duration_us;
  entry.vakya_id = std::move(vakya_id);
  entry.before_hash = last_audit_hash_;
  entry.after_hash = sha256_hex(audit_hash_text(entry));
  last_audit_hash_ = entry.after_hash;

  audit_log_.push_back(entry);
  // Once full, each append moves exactly one entry out of the front, which
  // a deque does in constant time.
  while (audit_log_.size() > audit_cap_) {
    audit_archive_.push_back(std::move(audit_log_.front()));
    audit_log_.pop_front();
    archived_count_ = saturating_add<uint64_t>(archived_count_, 1);
  }
  return entry;
}

}  // namespace qel
