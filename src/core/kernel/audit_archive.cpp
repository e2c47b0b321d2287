#include "core/kernel/audit_archive.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/cid/multibase.h"
#include "core/kernel/audit_chain.h"
#include "core/kernel/kernel_ids.h"
#include "core/sync/make_room.h"
#include "core/sync/thread_owned.h"

namespace qel {
namespace {

// A thread's buffer for writing an entry aside, to see whether it fits.
struct AsideBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;
};

// The flags an entry of the kernel's own usually has come first, so that
// its flags word takes one varint byte.
enum Flag : uint32_t {
  kTarget = 1 << 0,
  kTargetBase32 = 1 << 1,   // the target is 'b' + base32 of bytes kept raw
  kDuration = 1 << 2,
  kIdNumbered = 1 << 3,     // the id is the kernel's form of a number
  kBeforeChained = 1 << 4,  // the before-hash is the previous after-hash
  kAfterOwn = 1 << 5,       // the after-hash is computed from the fields
  kAfter = 1 << 6,          // an after-hash is kept (as text unless binary)
  kAfterBinary = 1 << 7,
  kReason = 1 << 8,
  kError = 1 << 9,
  kVakya = 1 << 10,
  kBefore = 1 << 11,        // a before-hash is kept (as text unless binary)
  kBeforeBinary = 1 << 12,
};

constexpr std::size_t kDigestSize = 32;
constexpr uint32_t kBlockSize = 64 * 1024;
constexpr std::string_view kAuditIdPrefix = "audit:";
constexpr std::size_t kAuditIdDigits = 8;  // the padded width of the number
// Longer targets are kept as text: identifiers are far shorter.
constexpr std::size_t kMaxBase32Target = AuditArchive::Shape::kMaxBase32Target;

using Digest = std::array<uint8_t, kDigestSize>;

// The value of each lower-case hexadecimal digit; kNotHex for any other byte.
constexpr uint8_t kNotHex = 0x10;
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 10);
  return values;
}();

// The 32 bytes of `text` when it is 64 lower-case hexadecimal digits, the
// form the chain writes, which packs into 32 bytes and back without loss.
std::optional<Digest> digest_of(const std::string& text) {
  if (text.size() != 2 * kDigestSize) return std::nullopt;
  Digest digest;
  uint8_t seen = 0;  // gathers kNotHex from any byte that is not a digit
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    const uint8_t high = kHexValues[static_cast<uint8_t>(text[2 * i])];
    const uint8_t low = kHexValues[static_cast<uint8_t>(text[2 * i + 1])];
    seen |= high | low;
    digest[i] = static_cast<uint8_t>(high << 4 | (low & 0x0f));
  }
  if (seen & kNotHex) return std::nullopt;
  return digest;
}

// The number of an id written exactly as format_audit_id writes it: the
// prefix, then the digits zero-padded to eight and no further.
std::optional<uint64_t> audit_id_number(std::string_view id) {
  if (id.size() < kAuditIdPrefix.size() + kAuditIdDigits || !id.starts_with(kAuditIdPrefix))
    return std::nullopt;
  const std::string_view digits = id.substr(kAuditIdPrefix.size());
  if (digits.size() > kAuditIdDigits && digits.front() == '0') return std::nullopt;
  uint64_t number = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size())
    return std::nullopt;
  return number;
}

// Signed differences as unsigned varints, small either side of zero.
// Wrapping arithmetic makes every pair of values round-trip.
uint64_t zigzag(uint64_t value, uint64_t base) {
  const auto delta = static_cast<int64_t>(value - base);
  return (static_cast<uint64_t>(delta) << 1) ^ static_cast<uint64_t>(delta >> 63);
}

uint64_t unzigzag(uint64_t coded, uint64_t base) {
  return base + ((coded >> 1) ^ (~(coded & 1) + 1));
}

constexpr std::size_t kMaxVarintBytes = 10;

uint8_t* put_varint(uint8_t* at, uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<uint8_t>(value);
  return at;
}

uint8_t* put_bytes(uint8_t* at, const void* bytes, std::size_t size) {
  if (size > 0) std::memcpy(at, bytes, size);
  return at + size;
}

uint8_t* put_text(uint8_t* at, std::string_view text) {
  return put_bytes(put_varint(at, text.size()), text.data(), text.size());
}

// A hash as its 32 bytes when it has them, else as text.
uint8_t* put_hash(uint8_t* at, std::string_view text, const std::optional<Digest>& digest) {
  if (!digest) return put_text(at, text);
  return put_bytes(at, digest->data(), digest->size());
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> text_of(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

class Reader {
 public:
  explicit Reader(const uint8_t* at) : at_(at) {}
  uint64_t number() {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = *at_++;
      n |= uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return n;
    }
  }
  std::string_view bytes() {
    const auto n = static_cast<std::size_t>(number());
    const std::string_view out(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return out;
  }
  std::string text() { return std::string(bytes()); }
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

// The kernel's entry of `parts`, whole.
KernelAuditEntry entry_of(const KernelAuditParts& parts) {
  KernelAuditEntry e;
  e.audit_id = format_audit_id(parts.id_number);
  e.timestamp = parts.timestamp;
  e.operation = parts.operation;
  e.agent_pid = std::string(parts.agent_pid);
  e.target = text_of(parts.target);
  e.outcome = parts.outcome;
  e.reason = text_of(parts.reason);
  e.error = text_of(parts.error);
  e.duration_us = parts.duration_us;
  e.vakya_id = text_of(parts.vakya_id);
  std::string hex;
  if (parts.before) {
    write_lower_hex(*parts.before, hex);
    e.before_hash = hex;
  }
  write_lower_hex(*parts.after, hex);
  e.after_hash = std::move(hex);
  return e;
}

}  // namespace

namespace {

// The most bytes that write_packed can write for an entry.
std::size_t packed_bound(const AuditArchive::Fields& e, const AuditArchive::Shape& shape) {
  const uint32_t flags = shape.flags;
  // flags, operation, outcome, timestamp, duration, id, pid, target length
  std::size_t bound = 8 * kMaxVarintBytes;
  const auto text = [&bound](std::string_view t) { bound += kMaxVarintBytes + t.size(); };
  if (!(flags & kIdNumbered)) text(e.audit_id);
  if (flags & kTargetBase32)
    bound += shape.target_size;
  else if (flags & kTarget)
    text(*e.target);
  if (flags & kReason) text(*e.reason);
  if (flags & kError) text(*e.error);
  if (flags & kVakya) text(*e.vakya_id);
  if (flags & kBefore) text(e.before_hash);  // 32 bytes kept raw are fewer
  if (flags & kAfter) text(e.after_hash);
  return bound;
}

// Writes the packed entry at `out`, which has room for packed_bound bytes;
// returns where it ends.
uint8_t* write_packed(const AuditArchive::Fields& e, const AuditArchive::Shape& shape,
                      int64_t base_timestamp, uint64_t base_id, uint32_t pid, uint8_t* out) {
  const uint32_t flags = shape.flags;
  out = put_varint(out, flags);
  out = put_varint(out, static_cast<uint64_t>(e.operation));
  out = put_varint(out, static_cast<uint64_t>(e.outcome));
  out = put_varint(out, zigzag(static_cast<uint64_t>(e.timestamp),
                               static_cast<uint64_t>(base_timestamp)));
  if (flags & kDuration) out = put_varint(out, *e.duration_us);
  if (flags & kIdNumbered)
    out = put_varint(out, zigzag(shape.id_number, base_id));
  else
    out = put_text(out, e.audit_id);
  out = put_varint(out, pid);
  if (flags & kTargetBase32) {
    out = put_varint(out, shape.target_size);
    out = put_bytes(out, shape.target_bytes.data(), shape.target_size);
  } else if (flags & kTarget) {
    out = put_text(out, *e.target);
  }
  if (flags & kReason) out = put_text(out, *e.reason);
  if (flags & kError) out = put_text(out, *e.error);
  if (flags & kVakya) out = put_text(out, *e.vakya_id);
  if (flags & kBefore) out = put_hash(out, e.before_hash, shape.before);
  if (flags & kAfter) out = put_hash(out, e.after_hash, shape.after);
  return out;
}

// Sets the flags of the texts every entry may have, and packs a target that
// is a base32 identifier text as its bytes.
void shape_texts(const AuditArchive::Fields& fields, AuditArchive::Shape& shape) {
  uint32_t& flags = shape.flags;
  if (fields.target) {
    flags |= kTarget;
    const std::string_view target = *fields.target;
    // The strict decoder refuses every text that its bytes would not encode
    // back to exactly.
    if (target.size() <= kMaxBase32Target && target.starts_with('b')) {
      if (const auto size = base32_lower_decode_to(target.substr(1), shape.target_bytes)) {
        shape.target_size = *size;
        flags |= kTargetBase32;
      }
    }
  }
  if (fields.reason) flags |= kReason;
  if (fields.error) flags |= kError;
  if (fields.vakya_id) flags |= kVakya;
  if (fields.duration_us) flags |= kDuration;
}

}  // namespace

KernelAuditParts kernel_audit_parts(const KernelAuditEntry& entry, uint64_t id_number,
                                    const std::optional<Sha256Digest>& before,
                                    const Sha256Digest& after) {
  KernelAuditParts parts;
  parts.id_number = id_number;
  parts.timestamp = entry.timestamp;
  parts.operation = entry.operation;
  parts.outcome = entry.outcome;
  parts.duration_us = entry.duration_us.value_or(0);
  parts.agent_pid = entry.agent_pid;
  parts.target = view_of(entry.target);
  parts.reason = view_of(entry.reason);
  parts.error = view_of(entry.error);
  parts.vakya_id = view_of(entry.vakya_id);
  parts.before = before ? &*before : nullptr;
  parts.after = &after;
  return parts;
}

uint32_t AuditArchive::other_pid_index(std::string_view pid) {
  if (const auto found = pid_indexes_.find(pid); found != pid_indexes_.end())
    return found->second;
  const auto index = static_cast<uint32_t>(pids_.size());
  pids_.emplace_back(pid);
  pid_indexes_.emplace(pids_.back(), index);
  return index;
}

void AuditArchive::push_back(const KernelAuditEntry& entry) { push(entry, false); }

void AuditArchive::push_back_own_hash(const KernelAuditEntry& entry) { push(entry, true); }

void AuditArchive::remember_after(std::optional<std::string> after) {
  last_after_digest_.reset();
  last_after_text_.reset();
  if (!after) return;
  if (const auto digest = digest_of(*after))
    last_after_digest_ = digest;
  else
    last_after_text_ = std::move(after);
}

void AuditArchive::push_whole(const KernelAuditEntry& entry) {
  // Everything that allocates comes first: a failure keeps nothing.
  std::optional<std::string> after = entry.after_hash;
  make_room_for(positions_);
  whole_.emplace(positions_.size(), entry);
  positions_.emplace_back(kWhole);
  remember_after(std::move(after));
}

void AuditArchive::push(const KernelAuditEntry& entry, bool own_hash) {
  if (needs_whole(entry)) return push_whole(entry);

  Fields fields;
  fields.operation = entry.operation;
  fields.outcome = entry.outcome;
  fields.timestamp = entry.timestamp;
  fields.duration_us = entry.duration_us;
  fields.audit_id = entry.audit_id;
  fields.target = view_of(entry.target);
  fields.reason = view_of(entry.reason);
  fields.error = view_of(entry.error);
  fields.vakya_id = view_of(entry.vakya_id);
  if (entry.before_hash) fields.before_hash = *entry.before_hash;
  if (entry.after_hash) fields.after_hash = *entry.after_hash;

  Shape shape;
  shape_texts(fields, shape);
  uint32_t& flags = shape.flags;
  if (const auto number = audit_id_number(entry.audit_id)) {
    flags |= kIdNumbered;
    shape.id_number = *number;
  }
  if (entry.before_hash) {
    // A before-hash equal to the previous entry's after-hash is not kept.
    const std::optional<Digest> before = digest_of(*entry.before_hash);
    const bool chained = !positions_.empty() && (before ? last_after_digest_ == before
                                                        : last_after_text_ == entry.before_hash);
    if (chained) {
      flags |= kBeforeChained;
    } else {
      shape.before = before;
      flags |= kBefore | (before ? kBeforeBinary : 0u);
    }
  }
  if (entry.after_hash && own_hash) {
    flags |= kAfterOwn;
  } else if (entry.after_hash) {
    shape.after = digest_of(*entry.after_hash);
    flags |= kAfter | (shape.after ? kAfterBinary : 0u);
  }
  if (!push_packed(fields, shape, entry.agent_pid, entry.timestamp)) return push_whole(entry);
  remember_after(entry.after_hash);
}

namespace {

// The fields of an entry given by its parts.
AuditArchive::Fields fields_of(const KernelAuditParts& parts) {
  AuditArchive::Fields fields;
  fields.operation = parts.operation;
  fields.outcome = parts.outcome;
  fields.timestamp = parts.timestamp;
  fields.duration_us = parts.duration_us;
  fields.target = parts.target;
  fields.reason = parts.reason;
  fields.error = parts.error;
  fields.vakya_id = parts.vakya_id;
  return fields;
}

}  // namespace

AuditArchive::Shape AuditArchive::kernel_shape(const Fields& fields,
                                               const KernelAuditParts& parts) const {
  Shape shape;
  shape_texts(fields, shape);
  shape.flags |= kIdNumbered | kAfterOwn;
  shape.id_number = parts.id_number;
  if (parts.before) {
    if (!positions_.empty() && last_after_digest_ == *parts.before) {
      shape.flags |= kBeforeChained;
    } else {
      shape.before = *parts.before;
      shape.flags |= kBefore | kBeforeBinary;
    }
  }
  return shape;
}

uint32_t AuditArchive::write_kernel_entry(const Fields& fields, const Shape& shape, uint32_t pid) {
  Block& block = blocks_.back();
  uint8_t* start = block.bytes.get() + block.used;
  const uint8_t* end =
      write_packed(fields, shape, block.base_timestamp, block.base_id, pid, start);
  return static_cast<uint32_t>(end - start);
}

AuditArchive::PreparedKernelPush AuditArchive::prepare_kernel_push(const KernelAuditParts& parts) {
  PreparedKernelPush prepared;
  const Fields fields = fields_of(parts);
  const Shape shape = kernel_shape(fields, parts);
  make_room_for(positions_);
  // The bound holds a duration of any size, so that an entry prepared
  // before its duration was known is written again in the same room.
  const std::size_t bound = packed_bound(fields, shape);
  if (bound > UINT32_MAX) {
    // No block takes it: it is kept whole, made here.
    prepared.whole.emplace(entry_to_file(whole_, positions_.size(), entry_of(parts)));
    return prepared;
  }
  prepared.pid = pid_index(parts.agent_pid);  // a pid no entry names yet is never read
  if (blocks_.empty() || bound > blocks_.back().capacity - blocks_.back().used) {
    // A new block, based on this entry.
    Block block;
    block.capacity = std::max(kBlockSize, static_cast<uint32_t>(bound));
    block.bytes = std::make_unique_for_overwrite<uint8_t[]>(block.capacity);
    block.base_timestamp = parts.timestamp;
    block.base_id = parts.id_number;
    blocks_.push_back(std::move(block));
  }
  prepared.size = write_kernel_entry(fields, shape, prepared.pid);
  return prepared;
}

void AuditArchive::commit(PreparedKernelPush&& prepared, const Sha256Digest& after) noexcept {
  if (prepared.whole) {
    prepared.whole->file();
    positions_.emplace_back(kWhole);
  } else {
    Block& block = blocks_.back();
    positions_.emplace_back(static_cast<uint64_t>(blocks_.size() - 1) << 32 | block.used);
    block.used += prepared.size;
  }
  last_after_digest_ = after;
  last_after_text_.reset();
}

void AuditArchive::commit(PreparedKernelPush&& prepared, const KernelAuditParts& parts) noexcept {
  if (prepared.whole) {
    prepared.whole->value().duration_us = parts.duration_us;
  } else {
    const Fields fields = fields_of(parts);
    prepared.size = write_kernel_entry(fields, kernel_shape(fields, parts), prepared.pid);
  }
  commit(std::move(prepared), *parts.after);
}

bool AuditArchive::push_packed(const Fields& fields, const Shape& shape, std::string_view agent_pid,
                               int64_t timestamp) {
  const uint32_t pid = pid_index(agent_pid);
  const std::size_t bound = packed_bound(fields, shape);
  const auto append = [this](const uint8_t* start, const uint8_t* end) {
    Block& block = blocks_.back();
    positions_.emplace_back(static_cast<uint64_t>(blocks_.size() - 1) << 32 | block.used);
    block.used += static_cast<uint32_t>(end - start);
  };
  // Usually the entry is written straight into the newest block.
  if (!blocks_.empty() && bound <= blocks_.back().capacity - blocks_.back().used) {
    Block& block = blocks_.back();
    uint8_t* start = block.bytes.get() + block.used;
    append(start, write_packed(fields, shape, block.base_timestamp, block.base_id, pid, start));
    return true;
  }

  // Else it is written aside first, to see whether it still fits.
  AsideBuffer& buffer = ThreadOwned<AsideBuffer>::get();
  std::unique_ptr<uint8_t[]>& aside = buffer.bytes;
  std::size_t& aside_size = buffer.size;
  if (aside_size < bound) {
    aside = std::make_unique_for_overwrite<uint8_t[]>(bound);
    aside_size = bound;
  }
  std::size_t size = 0;
  if (!blocks_.empty()) {
    const Block& block = blocks_.back();
    size = static_cast<std::size_t>(
        write_packed(fields, shape, block.base_timestamp, block.base_id, pid, aside.get()) -
        aside.get());
  }
  if (blocks_.empty() || size > blocks_.back().capacity - blocks_.back().used) {
    // A new block, based on this entry; an entry larger than a block gets a
    // block of its own size.
    size = static_cast<std::size_t>(
        write_packed(fields, shape, timestamp, shape.id_number, pid, aside.get()) - aside.get());
    if (size > UINT32_MAX) {
      aside.reset();
      aside_size = 0;
      return false;
    }
    Block block;
    block.capacity = std::max(kBlockSize, static_cast<uint32_t>(size));
    block.bytes = std::make_unique_for_overwrite<uint8_t[]>(block.capacity);
    block.base_timestamp = timestamp;
    block.base_id = shape.id_number;
    blocks_.push_back(std::move(block));
  }
  uint8_t* start = blocks_.back().bytes.get() + blocks_.back().used;
  std::memcpy(start, aside.get(), size);
  append(start, start + size);
  // One outsized entry does not keep its buffer for the life of the thread.
  if (aside_size > kBlockSize) {
    aside.reset();
    aside_size = 0;
  }
  return true;
}

KernelAuditEntry AuditArchive::unpack(std::size_t index, bool& chained) const {
  const uint64_t position = positions_[index];
  const Block& block = blocks_[position >> 32];
  Reader read(block.bytes.get() + (position & UINT32_MAX));

  KernelAuditEntry entry;
  const auto flags = static_cast<uint32_t>(read.number());
  entry.operation = static_cast<KernelOperation>(read.number());
  entry.outcome = static_cast<AuditOutcome>(read.number());
  entry.timestamp = static_cast<int64_t>(
      unzigzag(read.number(), static_cast<uint64_t>(block.base_timestamp)));
  if (flags & kDuration) entry.duration_us = read.number();
  if (flags & kIdNumbered)
    entry.audit_id = format_audit_id(unzigzag(read.number(), block.base_id));
  else
    entry.audit_id = read.text();
  entry.agent_pid = pids_[read.number()];
  if (flags & kTargetBase32) {
    const std::string_view raw = read.bytes();
    std::string& target = entry.target.emplace(1 + base32_encoded_size(raw.size()), 'b');
    base32_lower_encode_to(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()),
        target.data() + 1);
  } else {
    entry.target = read.text_if(flags & kTarget);
  }
  entry.reason = read.text_if(flags & kReason);
  entry.error = read.text_if(flags & kError);
  entry.vakya_id = read.text_if(flags & kVakya);
  if (flags & kBefore) entry.before_hash = read.hash(flags & kBeforeBinary);
  if (flags & kAfter) entry.after_hash = read.hash(flags & kAfterBinary);
  if (flags & kAfterOwn) entry.after_hash = sha256_hex(audit_hash_text(entry));
  chained = flags & kBeforeChained;
  return entry;
}

KernelAuditEntry AuditArchive::operator[](std::size_t index) const {
  if (positions_[index] == kWhole) return whole_.at(index);
  bool chained = false;
  KernelAuditEntry entry = unpack(index, chained);
  if (chained) entry.before_hash = after_hash_of(index - 1);
  return entry;
}

std::optional<std::string> AuditArchive::after_hash_of(std::size_t index) const {
  if (positions_[index] == kWhole) return whole_.at(index).after_hash;
  bool chained = false;
  return unpack(index, chained).after_hash;
}

}  // namespace qel
