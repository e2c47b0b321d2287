#pragma once
// The audit entries moved out of the live log, oldest first. The archive
// grows without bound, so each entry is kept packed, back to back with its
// neighbours in large shared blocks: its timestamp and a kernel-numbered id
// as small differences from the first entry of its block, its agent pid as
// an index into the pids seen so far, a target that is a base32 identifier
// text as the identifier's bytes, its hashes as 32 raw bytes each (or not at
// all for an after-hash computed from the entry's own fields), and a
// before-hash equal to the previous entry's after-hash not kept at all.
// Reading an entry builds the KernelAuditEntry again, field for field. An
// entry using fields the kernel never fills in is kept whole instead.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cid/sha256.h"
#include "core/kernel/chunked_array.h"
#include "core/kernel/position_iterator.h"
#include "core/kernel/text_hash.h"
#include "core/records/control/kernel_audit_entry.h"
#include "core/sync/make_room.h"

namespace qel {

// An entry the kernel made, seen where its live log keeps its parts: the id
// is format_audit_id(id_number), the duration is set, the after-hash is the
// chain's hash of the entry's own fields and the before-hash is `before`
// (none for the first entry of a chain).
struct KernelAuditParts {
  uint64_t id_number = 0;
  int64_t timestamp = 0;
  KernelOperation operation = KernelOperation::AgentRegister;
  AuditOutcome outcome = AuditOutcome::Success;
  uint64_t duration_us = 0;
  std::string_view agent_pid;
  std::optional<std::string_view> target;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> error;
  std::optional<std::string_view> vakya_id;
  const Sha256Digest* before = nullptr;
  const Sha256Digest* after = nullptr;  // never null
};

// The parts of `entry`, whose id is format_audit_id(id_number) and whose
// hashes are `before` and `after`, seen in place.
KernelAuditParts kernel_audit_parts(const KernelAuditEntry& entry, uint64_t id_number,
                                    const std::optional<Sha256Digest>& before,
                                    const Sha256Digest& after);

class AuditArchive {
 public:
  AuditArchive() = default;
  AuditArchive(AuditArchive&&) noexcept = default;
  AuditArchive& operator=(AuditArchive&&) noexcept = default;

  std::size_t size() const { return positions_.size(); }
  bool empty() const { return positions_.empty(); }

  void push_back(const KernelAuditEntry& entry);
  // For an entry whose after-hash is the chain's hash of its own fields, as
  // the kernel's log makes them: the hash is not kept but computed again
  // when the entry is read.
  void push_back_own_hash(const KernelAuditEntry& entry);
  // What the packing code learns of an entry before writing it: its flags,
  // a numbered id, a base32 identifier target decoded to its bytes and the
  // hashes it keeps.
  struct Shape {
    static constexpr std::size_t kMaxBase32Target = 256;  // longer targets stay text
    uint32_t flags = 0;
    uint64_t id_number = 0;
    std::array<uint8_t, kMaxBase32Target> target_bytes;  // decodes to fewer bytes
    std::size_t target_size = 0;
    std::optional<Sha256Digest> before;
    std::optional<Sha256Digest> after;
  };
  // The parts of an entry the packed form writes, seen where they lie.
  struct Fields {
    KernelOperation operation = KernelOperation::AgentRegister;
    AuditOutcome outcome = AuditOutcome::Success;
    int64_t timestamp = 0;
    std::optional<uint64_t> duration_us;
    std::string_view audit_id;  // written when it is not numbered
    std::optional<std::string_view> target;
    std::optional<std::string_view> reason;
    std::optional<std::string_view> error;
    std::optional<std::string_view> vakya_id;
    std::string_view before_hash;  // written when kept
    std::string_view after_hash;   // written when kept
  };

  // An entry the kernel made, ready to be pushed: its pid numbered and its
  // packed form written once, past the end of the newest block, where no
  // read reaches until the commit counts it in (or, for an entry too large
  // for any block, the entry built whole).
  class [[nodiscard]] PreparedKernelPush {
   public:
    PreparedKernelPush(PreparedKernelPush&&) noexcept = default;
    PreparedKernelPush& operator=(PreparedKernelPush&&) noexcept = default;

   private:
    friend class AuditArchive;
    PreparedKernelPush() = default;
    uint32_t size = 0;  // the bytes written past the newest block's end
    uint32_t pid = 0;
    std::optional<EntryToFile<std::map<std::size_t, KernelAuditEntry>>> whole;
  };
  // Prepares pushing the entry of `parts`: allocates what the push needs,
  // or throws std::bad_alloc with the entries unchanged. Commit it before
  // the archive changes otherwise.
  PreparedKernelPush prepare_kernel_push(const KernelAuditParts& parts);
  // Pushes the prepared entry, whose after-hash is `after`. Allocates
  // nothing.
  void commit(PreparedKernelPush&& prepared, const Sha256Digest& after) noexcept;
  // The same for an entry prepared before its duration was known: `parts`
  // are those it was prepared from, now with their duration, and its packed
  // form is written again over the first. Allocates nothing.
  void commit(PreparedKernelPush&& prepared, const KernelAuditParts& parts) noexcept;

  // The entry at `index` (below size()), built from its packed form.
  KernelAuditEntry operator[](std::size_t index) const;
  KernelAuditEntry front() const { return (*this)[0]; }
  KernelAuditEntry back() const { return (*this)[size() - 1]; }

  // Hands out each entry built from its packed form.
  using iterator = PositionIterator<AuditArchive, KernelAuditEntry, &AuditArchive::operator[]>;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  // A run of packed entries. Timestamps and numbered ids are kept as
  // differences from the bases of their block, taken from its first entry.
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t used = 0;
    uint32_t capacity = 0;
    int64_t base_timestamp = 0;
    uint64_t base_id = 0;
  };

  // Where an entry's bytes start: block index in the high half, offset in
  // the low half; kWhole for an entry kept whole.
  static constexpr uint64_t kWhole = ~uint64_t{0};

  void push(const KernelAuditEntry& entry, bool own_hash);
  // How the packed form of an entry the kernel made, with these fields and
  // parts, is shaped.
  Shape kernel_shape(const Fields& fields, const KernelAuditParts& parts) const;
  // Writes the packed form of an entry the kernel made past the end of the
  // newest block, which has room for it; returns its size.
  uint32_t write_kernel_entry(const Fields& fields, const Shape& shape, uint32_t pid);
  // Packs an entry described by `fields` and `shape`; false when it is too
  // large for a block, and so was not kept.
  bool push_packed(const Fields& fields, const Shape& shape, std::string_view agent_pid,
                   int64_t timestamp);
  void push_whole(const KernelAuditEntry& entry);
  // Remembers the newest entry's after-hash, as 32 bytes when it is written
  // as the chain writes hashes.
  void remember_after(std::optional<std::string> after);
  // The entry at `index` without resolving a chained before-hash; `chained`
  // tells whether it was.
  KernelAuditEntry unpack(std::size_t index, bool& chained) const;
  // The after-hash text of the entry at `index`, if it has one.
  std::optional<std::string> after_hash_of(std::size_t index) const;
  // The index of `pid` among the pids seen so far, which it joins when new.
  // Runs of entries share a pid: the pid seen last is tried first, here.
  uint32_t pid_index(std::string_view pid) {
    if (!pids_.empty() && pids_.back() == pid) return static_cast<uint32_t>(pids_.size() - 1);
    return other_pid_index(pid);
  }
  uint32_t other_pid_index(std::string_view pid);

  std::vector<Block> blocks_;
  ChunkedArray<uint64_t> positions_;                // one per entry
  std::map<std::size_t, KernelAuditEntry> whole_;  // by position
  std::vector<std::string> pids_;                   // by index
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> pid_indexes_;
  // The newest entry's after-hash: its bytes, or its text when that is not
  // 64 lower-case hexadecimal digits; neither when it has none.
  std::optional<Sha256Digest> last_after_digest_;
  std::optional<std::string> last_after_text_;
};

}  // namespace qel
