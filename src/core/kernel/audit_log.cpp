#include "core/kernel/audit_log.h"

#include <cstring>
#include <utility>

#include "core/kernel/audit_chain.h"
#include "core/kernel/kernel_ids.h"
#include "core/text/optional_text.h"

namespace qel {
namespace {

// Writes `text` inside the slot; it fits `room`.
template <std::size_t N>
uint8_t keep_inline(std::string_view text, std::array<char, N>& room) {
  static_assert(N < 0xfe);
  std::memcpy(room.data(), text.data(), text.size());
  return static_cast<uint8_t>(text.size());
}

}  // namespace

AuditLog::AuditLog(const AuditLog& other)
    : chunks_(other.chunks_),
      head_(other.head_),
      count_(other.count_),
      front_before_(other.front_before_),
      tally_(other.tally_) {}

std::shared_ptr<const AuditLog> AuditLog::snapshot() const {
  return std::shared_ptr<const AuditLog>(new AuditLog(*this));
}

AuditLog::Chunks& AuditLog::own_chunks() {
  if (!chunks_) {
    chunks_ = std::make_shared<Chunks>();
  } else if (chunks_.use_count() > 1) {
    // Only the log makes copies of the list, under its owner's lock, so a
    // count of 1 means no snapshot holds it.
    chunks_ = std::make_shared<Chunks>(*chunks_);
  }
  return *chunks_;
}

AuditLog::PreparedPush AuditLog::prepare_push(const KernelAuditEntry& entry, uint64_t id_number,
                                              const std::optional<Sha256Digest>& before,
                                              const Sha256Digest& after) {
  PreparedPush prepared;
  Slot& s = prepared.slot;
  const bool long_pid = entry.agent_pid.size() > kInlinePid;
  const bool long_target = entry.target && entry.target->size() > kInlineTarget;
  if (long_pid || long_target || entry.reason || entry.error || entry.vakya_id) {
    s.beside = std::make_unique<Beside>();
    Beside& beside = *s.beside;
    if (long_pid) beside.agent_pid = entry.agent_pid;
    if (long_target) beside.target = entry.target;
    beside.reason = entry.reason;
    beside.error = entry.error;
    beside.vakya_id = entry.vakya_id;
  }
  s.after = after;
  s.id_number = id_number;
  s.timestamp = entry.timestamp;
  s.operation = entry.operation;
  s.outcome = entry.outcome;
  s.pid_size = long_pid ? kBeside : keep_inline(entry.agent_pid, s.pid);
  if (!entry.target)
    s.target_size = kAbsent;
  else
    s.target_size = long_target ? kBeside : keep_inline(*entry.target, s.target);
  prepared.before = before;
  if (!chunks_ || ((head_ + count_) >> kChunkBits) == chunks_->size()) {
    Chunk chunk = std::move(spare_);
    if (!chunk) {
      // The slots are made in a statement of their own: the chunk deletes
      // them when its count cannot be allocated, and an array new inside
      // the chunk's constructor call would then, built by GCC 12, destroy
      // them a second time, in freed memory. (make_shared of the array
      // would need slots that can be copied.)
      Slot* const slots = new Slot[kChunkSlots]();
      chunk = Chunk(slots);
    }
    try {
      own_chunks().push_back(std::move(chunk));
    } catch (...) {
      if (!spare_ && chunk.use_count() == 1) spare_ = std::move(chunk);
      throw;
    }
  }
  return prepared;
}

void AuditLog::commit(PreparedPush&& prepared, uint64_t duration_us) noexcept {
  Slot& s = prepared.slot;
  tally_.add(s.operation, s.outcome, has_vakya_id(s),
             count_ > 0 && s.timestamp < slot(count_ - 1).timestamp);
  if (count_ == 0) front_before_ = prepared.before;
  s.duration_us = duration_us;
  unshared_slot(count_) = std::move(s);
  ++count_;
}

std::optional<std::string_view> AuditLog::target_of(const Slot& s) {
  if (s.target_size == kAbsent) return std::nullopt;
  if (s.target_size == kBeside) return std::string_view(*s.beside->target);
  return std::string_view(s.target.data(), s.target_size);
}

std::optional<std::string_view> AuditLog::error_at(std::size_t index) const {
  const Slot& s = slot(index);
  if (!s.beside || !s.beside->error) return std::nullopt;
  return std::string_view(*s.beside->error);
}

std::string_view AuditLog::agent_pid_at(std::size_t index) const {
  const Slot& s = slot(index);
  if (s.pid_size == kBeside) return *s.beside->agent_pid;
  return {s.pid.data(), s.pid_size};
}

namespace {

void assign(std::optional<std::string>& out, std::optional<std::string_view> text) {
  assign_optional_text(out, text);
}

void assign(std::optional<std::string>& out, const std::optional<std::string>& text) {
  if (!text) {
    out.reset();
  } else {
    assign_optional_text(out, std::string_view(*text));
  }
}

}  // namespace

KernelAuditEntry AuditLog::operator[](std::size_t index) const {
  KernelAuditEntry entry;
  read(index, entry);
  return entry;
}

void AuditLog::read(std::size_t index, KernelAuditEntry& out) const {
  static const Beside kNone;
  const Slot& s = slot(index);
  const Beside& beside = s.beside ? *s.beside : kNone;
  write_audit_id(s.id_number, out.audit_id);
  out.timestamp = s.timestamp;
  out.operation = s.operation;
  out.agent_pid = agent_pid_at(index);
  assign(out.target, target_of(s));
  out.outcome = s.outcome;
  assign(out.reason, beside.reason);
  assign(out.error, beside.error);
  out.duration_us = s.duration_us;
  assign(out.vakya_id, beside.vakya_id);
  const Sha256Digest* before = index > 0 ? &slot(index - 1).after
                                         : (front_before_ ? &*front_before_ : nullptr);
  if (before) {
    write_lower_hex(*before, out.before_hash ? *out.before_hash : out.before_hash.emplace());
  } else {
    out.before_hash.reset();
  }
  write_lower_hex(s.after, out.after_hash ? *out.after_hash : out.after_hash.emplace());
  // The fields the kernel never fills in.
  out.merkle_root.reset();
  out.scitt_receipt_cid.reset();
  out.natural_language.reset();
  out.business_impact.reset();
  out.remediation_hint.reset();
  out.causal_chain.clear();
  out.severity = AuditSeverity::Info;
  out.gen_ai_attrs.reset();
}

KernelAuditParts AuditLog::front_parts() const {
  const Slot& s = slot(0);
  KernelAuditParts parts;
  parts.id_number = s.id_number;
  parts.timestamp = s.timestamp;
  parts.operation = s.operation;
  parts.outcome = s.outcome;
  parts.duration_us = s.duration_us;
  parts.agent_pid = agent_pid_at(0);
  parts.target = target_of(s);
  if (s.beside) {
    const Beside& b = *s.beside;
    if (b.reason) parts.reason = *b.reason;
    if (b.error) parts.error = *b.error;
    if (b.vakya_id) parts.vakya_id = *b.vakya_id;
  }
  parts.before = front_before_ ? &*front_before_ : nullptr;
  parts.after = &s.after;
  return parts;
}

AuditLog::PreparedMoveFront AuditLog::prepare_move_front(AuditArchive& archive) {
  // The chunk list is made the log's own when the move empties the first
  // chunk.
  if (head_ + 1 == kChunkSlots) own_chunks();
  return PreparedMoveFront(archive.prepare_kernel_push(front_parts()));
}

void AuditLog::commit(PreparedMoveFront&& prepared, AuditArchive& archive) noexcept {
  const Slot& s = slot(0);
  archive.commit(std::move(prepared.push), s.after);

  tally_.remove_oldest(s.operation, s.outcome, has_vakya_id(s),
                       count_ > 1 && slot(1).timestamp < s.timestamp);
  // The slot is left as it is: a snapshot may still read it.
  front_before_ = s.after;
  --count_;
  if (++head_ == kChunkSlots) {
    // The prepare step made the chunk list the log's own.
    Chunks& chunks = *chunks_;
    Chunk emptied = std::move(chunks.front());
    chunks.erase(chunks.begin());
    head_ = 0;
    if (emptied.use_count() == 1) spare_ = std::move(emptied);
  }
  // The next move reads the entry now oldest, written a whole log ago and
  // by now out of the caches: its slot is fetched ahead, while the rest of
  // this call and the next one's own work go on.
  if (count_ > 0) {
    const auto* at = reinterpret_cast<const char*>(&slot(0));
    for (std::size_t line = 0; line < sizeof(Slot); line += 64) __builtin_prefetch(at + line);
    __builtin_prefetch(at + sizeof(Slot) - 1);
  }
}

}  // namespace qel
