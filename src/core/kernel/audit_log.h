#pragma once
// The kernel's live audit log: its newest entries, oldest first. Every entry
// is one the kernel made itself, so much of it follows from a little: its
// id from a number, its before-hash from the entry appended before it, and
// its texts are short. Each is kept in a fixed-size slot (the after-hash
// as 32 raw bytes, the agent pid and target written inside the slot when
// they fit, any longer or rarer text beside it), so that appending allocates
// nothing in the usual case and moving the oldest entry out frees nothing.
// Reading an entry builds the KernelAuditEntry again, field for field.
// Running tallies of the entries' operations and outcomes are kept beside
// them. A snapshot of the log shares its chunks of slots instead of copying
// them: slots a snapshot covers are never written again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cid/sha256.h"
#include "core/kernel/audit_archive.h"
#include "core/kernel/audit_tally.h"
#include "core/kernel/position_iterator.h"
#include "core/records/control/kernel_audit_entry.h"

namespace qel {

class AuditLog {
  // Texts up to these lengths are written inside the slot: every pid the
  // kernel forms and every identifier text fit.
  static constexpr std::size_t kInlinePid = 22;
  static constexpr std::size_t kInlineTarget = 64;
  // A text's length byte when it is kept beside the slot, or absent.
  static constexpr uint8_t kBeside = 0xfe;
  static constexpr uint8_t kAbsent = 0xff;

  // The texts of an entry that do not fit its slot or that it rarely has.
  struct Beside {
    std::optional<std::string> agent_pid;
    std::optional<std::string> target;
    std::optional<std::string> reason;
    std::optional<std::string> error;
    std::optional<std::string> vakya_id;
  };

  struct Slot {
    Sha256Digest after{};
    uint64_t id_number = 0;
    int64_t timestamp = 0;
    uint64_t duration_us = 0;
    KernelOperation operation = KernelOperation::AgentRegister;
    AuditOutcome outcome = AuditOutcome::Success;
    uint8_t pid_size = 0;
    uint8_t target_size = kAbsent;
    std::unique_ptr<Beside> beside;
    std::array<char, kInlinePid> pid;
    std::array<char, kInlineTarget> target;
  };

 public:
  AuditLog() = default;
  AuditLog(AuditLog&&) noexcept = default;
  AuditLog& operator=(AuditLog&&) noexcept = default;
  AuditLog& operator=(const AuditLog&) = delete;

  // The entries now in the log, unchanging whatever happens to the log
  // later: its slots are shared, not copied, so a snapshot costs the same
  // whatever the log's length.
  std::shared_ptr<const AuditLog> snapshot() const;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The entry at `index` (below size()), built from its slot.
  KernelAuditEntry operator[](std::size_t index) const;
  KernelAuditEntry front() const { return (*this)[0]; }
  KernelAuditEntry back() const { return (*this)[count_ - 1]; }
  // The same written over `out`, whose texts keep their storage: a walk of
  // the log through one entry allocates only for texts longer than before.
  void read(std::size_t index, KernelAuditEntry& out) const;

  // Single fields of the entry at `index`, read without building it.
  KernelOperation operation_at(std::size_t index) const { return slot(index).operation; }
  AuditOutcome outcome_at(std::size_t index) const { return slot(index).outcome; }
  int64_t timestamp_at(std::size_t index) const { return slot(index).timestamp; }
  std::string_view agent_pid_at(std::size_t index) const;
  std::optional<std::string_view> target_at(std::size_t index) const {
    return target_of(slot(index));
  }
  std::optional<std::string_view> error_at(std::size_t index) const;

  // Counts over the entries now in the log.
  const AuditTally& tally() const { return tally_; }

  // Hands out each entry built from its slot.
  using iterator = PositionIterator<AuditLog, KernelAuditEntry, &AuditLog::operator[]>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count_}; }

  // An entry ready to be appended: its slot written aside whole but for
  // the duration (texts that do not fit it kept beside it), and room made
  // for the slot (a chunk is added when the last one is full).
  class [[nodiscard]] PreparedPush {
   public:
    PreparedPush(PreparedPush&&) noexcept = default;
    PreparedPush& operator=(PreparedPush&&) noexcept = default;

   private:
    friend class AuditLog;
    PreparedPush() = default;
    Slot slot;
    std::optional<Sha256Digest> before;
  };
  // Prepares appending an entry the kernel made: its id is
  // format_audit_id(id_number) and its after-hash is `after`. Its audit_id,
  // before_hash, after_hash and duration are not read: the before-hash is
  // the after-hash of the entry appended before it, or `before` when the
  // log is empty. Fields the kernel never fills in (merkle_root and those
  // after it) are not kept. Throws std::bad_alloc with the entries as they
  // were.
  PreparedPush prepare_push(const KernelAuditEntry& entry, uint64_t id_number,
                            const std::optional<Sha256Digest>& before, const Sha256Digest& after);
  // Appends the prepared entry with its duration. Allocates nothing.
  void commit(PreparedPush&& prepared, uint64_t duration_us) noexcept;
  // Both steps at once, the duration read from `entry`.
  void push_back(const KernelAuditEntry& entry, uint64_t id_number,
                 const std::optional<Sha256Digest>& before, const Sha256Digest& after) {
    commit(prepare_push(entry, id_number, before, after), entry.duration_us.value_or(0));
  }

  // Moving the oldest entry (the log must not be empty) to the end of an
  // archive, ready: the archive's push of it prepared, its packed form
  // written.
  class [[nodiscard]] PreparedMoveFront {
   public:
    PreparedMoveFront(PreparedMoveFront&&) noexcept = default;
    PreparedMoveFront& operator=(PreparedMoveFront&&) noexcept = default;

   private:
    friend class AuditLog;
    explicit PreparedMoveFront(AuditArchive::PreparedKernelPush push) : push(std::move(push)) {}
    AuditArchive::PreparedKernelPush push;
  };
  // Throws std::bad_alloc with the log and `archive` as they were. Commit
  // it before either changes otherwise.
  PreparedMoveFront prepare_move_front(AuditArchive& archive);
  // Moves the oldest entry to the end of `archive`, the one it was prepared
  // for. Allocates nothing.
  void commit(PreparedMoveFront&& prepared, AuditArchive& archive) noexcept;
  // Both steps at once.
  void move_front_to(AuditArchive& archive) { commit(prepare_move_front(archive), archive); }

 private:
  // Slots come in chunks, so that the log grows without moving what it
  // holds. The list of chunks is shared with snapshots and copied before
  // the log changes it while one holds it; a chunk lives as long as a list
  // holds it. The oldest chunk, once emptied, is kept for the next one
  // needed when no snapshot still reads it.
  static constexpr std::size_t kChunkBits = 9;
  static constexpr std::size_t kChunkSlots = std::size_t{1} << kChunkBits;
  using Chunk = std::shared_ptr<Slot[]>;
  using Chunks = std::vector<Chunk>;

  // A snapshot: the same entries over the same chunks.
  AuditLog(const AuditLog& other);

  const Slot& slot(std::size_t index) const {
    const std::size_t at = head_ + index;
    return (*chunks_)[at >> kChunkBits][at & (kChunkSlots - 1)];
  }
  // A slot past the end of every snapshot, for the log to write.
  Slot& unshared_slot(std::size_t index) {
    const std::size_t at = head_ + index;
    return (*chunks_)[at >> kChunkBits][at & (kChunkSlots - 1)];
  }
  // The chunk list, copied first when a snapshot shares it.
  Chunks& own_chunks();
  static std::optional<std::string_view> target_of(const Slot& s);
  // The oldest entry as the archive takes it.
  KernelAuditParts front_parts() const;
  static bool has_vakya_id(const Slot& s) { return s.beside && s.beside->vakya_id; }

  std::shared_ptr<Chunks> chunks_;
  Chunk spare_;  // an emptied chunk, kept for reuse
  std::size_t head_ = 0;   // the oldest entry's slot in the first chunk
  std::size_t count_ = 0;
  // The before-hash of the oldest entry: the after-hash of the entry
  // appended before it, wherever that is now.
  std::optional<Sha256Digest> front_before_;
  AuditTally tally_;
};

}  // namespace qel
