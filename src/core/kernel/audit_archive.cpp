#include "core/kernel/audit_archive.h"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/kernel/audit_chain.h"

namespace qel {
namespace {

enum Flag : uint16_t {
  kTarget = 1 << 0,
  kReason = 1 << 1,
  kError = 1 << 2,
  kVakya = 1 << 3,
  kDuration = 1 << 4,
  kBefore = 1 << 5,         // a before-hash is kept (as text unless binary)
  kBeforeBinary = 1 << 6,
  kBeforeChained = 1 << 7,  // the before-hash is the previous after-hash
  kAfter = 1 << 8,
  kAfterBinary = 1 << 9,
};

constexpr std::size_t kDigestSize = 32;

// Whether `text` is 64 lower-case hexadecimal digits, the form the chain
// writes, which packs into 32 bytes and back without loss.
bool packs_as_digest(const std::string& text) {
  if (text.size() != 2 * kDigestSize) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

void put_text(std::vector<uint8_t>& out, std::string_view text) {
  uint64_t n = text.size();
  while (n >= 0x80) {
    out.push_back(static_cast<uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), text.begin(), text.end());
}

void put_hash(std::vector<uint8_t>& out, const std::string& text, bool binary) {
  if (!binary) return put_text(out, text);
  for (std::size_t i = 0; i < kDigestSize; ++i)
    out.push_back(static_cast<uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1])));
}

class Reader {
 public:
  explicit Reader(const uint8_t* at) : at_(at) {}
  std::string text() {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = *at_++;
      n |= uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) break;
    }
    std::string out(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(n));
    at_ += n;
    return out;
  }
  std::string hash(bool binary) {
    if (!binary) return text();
    std::string out;
    write_lower_hex(std::span<const uint8_t>(at_, kDigestSize), out);
    at_ += kDigestSize;
    return out;
  }
  std::optional<std::string> text_if(bool present) {
    if (!present) return std::nullopt;
    return text();
  }

 private:
  const uint8_t* at_;
};

bool needs_whole(const KernelAuditEntry& e) {
  return e.merkle_root || e.scitt_receipt_cid || e.natural_language || e.business_impact ||
         e.remediation_hint || !e.causal_chain.empty() || e.severity != AuditSeverity::Info ||
         e.gen_ai_attrs;
}

}  // namespace

void AuditArchive::push_back(const KernelAuditEntry& entry) {
  Packed packed;
  packed.timestamp = entry.timestamp;
  packed.operation = entry.operation;
  packed.outcome = entry.outcome;
  if (needs_whole(entry)) {
    whole_.emplace(packed_.size(), entry);
    packed_.push_back(std::move(packed));
    last_after_hash_ = entry.after_hash;
    return;
  }

  uint16_t flags = 0;
  if (entry.target) flags |= kTarget;
  if (entry.reason) flags |= kReason;
  if (entry.error) flags |= kError;
  if (entry.vakya_id) flags |= kVakya;
  if (entry.duration_us) {
    flags |= kDuration;
    packed.duration_us = *entry.duration_us;
  }
  if (entry.before_hash) {
    if (!packed_.empty() && last_after_hash_ == entry.before_hash)
      flags |= kBeforeChained;
    else
      flags |= kBefore | (packs_as_digest(*entry.before_hash) ? kBeforeBinary : 0);
  }
  if (entry.after_hash)
    flags |= kAfter | (packs_as_digest(*entry.after_hash) ? kAfterBinary : 0);
  packed.flags = flags;

  thread_local std::vector<uint8_t> bytes;
  bytes.clear();
  put_text(bytes, entry.audit_id);
  put_text(bytes, entry.agent_pid);
  if (flags & kTarget) put_text(bytes, *entry.target);
  if (flags & kReason) put_text(bytes, *entry.reason);
  if (flags & kError) put_text(bytes, *entry.error);
  if (flags & kVakya) put_text(bytes, *entry.vakya_id);
  if (flags & kBefore) put_hash(bytes, *entry.before_hash, flags & kBeforeBinary);
  if (flags & kAfter) put_hash(bytes, *entry.after_hash, flags & kAfterBinary);
  packed.bytes = std::make_unique_for_overwrite<uint8_t[]>(bytes.size());
  std::memcpy(packed.bytes.get(), bytes.data(), bytes.size());
  packed_.push_back(std::move(packed));
  last_after_hash_ = entry.after_hash;
}

KernelAuditEntry AuditArchive::operator[](std::size_t index) const {
  const Packed& packed = packed_[index];
  if (!packed.bytes) return whole_.at(index);

  const uint16_t flags = packed.flags;
  KernelAuditEntry entry;
  Reader read(packed.bytes.get());
  entry.audit_id = read.text();
  entry.timestamp = packed.timestamp;
  entry.operation = packed.operation;
  entry.agent_pid = read.text();
  entry.target = read.text_if(flags & kTarget);
  entry.outcome = packed.outcome;
  entry.reason = read.text_if(flags & kReason);
  entry.error = read.text_if(flags & kError);
  if (flags & kDuration) entry.duration_us = packed.duration_us;
  entry.vakya_id = read.text_if(flags & kVakya);
  if (flags & kBefore) entry.before_hash = read.hash(flags & kBeforeBinary);
  if (flags & kAfter) entry.after_hash = read.hash(flags & kAfterBinary);
  if (flags & kBeforeChained) entry.before_hash = after_hash_of(index - 1);
  return entry;
}

std::optional<std::string> AuditArchive::after_hash_of(std::size_t index) const {
  const Packed& packed = packed_[index];
  if (!packed.bytes) return whole_.at(index).after_hash;
  const uint16_t flags = packed.flags;
  if (!(flags & kAfter)) return std::nullopt;
  Reader read(packed.bytes.get());
  read.text();  // audit id
  read.text();  // agent pid
  for (uint16_t flag : {kTarget, kReason, kError, kVakya})
    if (flags & flag) read.text();
  if (flags & kBefore) read.hash(flags & kBeforeBinary);
  return read.hash(flags & kAfterBinary);
}

}  // namespace qel
