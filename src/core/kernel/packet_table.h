#pragma once
// The kernel's stored packets: one entry per identifier holding the packet
// in its stored form with what the kernel remembers of it (writer,
// identified tier, seal). Entries live in insertion order in chunks, so
// storing never moves an existing entry and the table grows without
// copying; a position index finds them by identifier. Texts that
// packets repeat are shared through the table's pool. A removed entry is
// released at once and its slot reclaimed when removed slots outnumber live
// ones (the survivors keep their order). Iteration follows insertion order,
// whatever the index's layout.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/chunked_array.h"
#include "core/kernel/packed_cid.h"
#include "core/kernel/position_index.h"
#include "core/kernel/stored_packet.h"
#include "core/kernel/text_pool.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

// What the kernel remembers of a stored packet besides the packet itself:
// the agent whose quota it counts against, and the tier the packet had when
// its identifier was computed (tier changes do not re-identify a packet).
struct PacketOrigin {
  std::string writer_pid;
  MemoryTier identified_tier = MemoryTier::Hot;

  bool operator==(const PacketOrigin&) const = default;
};

class PacketTable {
 public:
  // An entry starts on a cache line, so a read touches only its own lines
  // (four with a short payload held in place).
  class alignas(64) Entry {
   public:
    Cid cid() const { return key_.cid(); }
    bool sealed() const { return sealed_; }
    MemoryTier identified_tier() const { return identified_tier_; }
    const StoredPacket& stored() const { return packet_; }

   private:
    friend class PacketTable;
    PackedCid key_;
    StoredPacket packet_;
    TextPool::Id writer_ = TextPool::kNone;
    MemoryTier identified_tier_ = MemoryTier::Hot;
    bool sealed_ = false;
    bool live_ = false;
  };

  // Iterates the live entries in insertion order, handing out what
  // `Project` makes of each (by value).
  template <class Project>
  class View {
   public:
    using value_type = decltype(Project{}(std::declval<const PacketTable&>(),
                                          std::declval<const Entry&>()));

    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = View::value_type;
      using difference_type = std::ptrdiff_t;
      using reference = value_type;
      struct pointer {
        value_type value;
        const value_type* operator->() const { return &value; }
      };

      iterator() = default;
      iterator(const PacketTable* table, std::size_t at) : table_(table), at_(at) {
        skip_removed();
      }
      reference operator*() const { return Project{}(*table_, table_->at(at_)); }
      pointer operator->() const { return pointer{**this}; }
      iterator& operator++() {
        ++at_;
        skip_removed();
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      void skip_removed() {
        while (at_ < table_->entries_.size() && !table_->at(at_).live_) ++at_;
      }
      const PacketTable* table_ = nullptr;
      std::size_t at_ = 0;
    };

    explicit View(const PacketTable& table) : table_(&table) {}
    iterator begin() const { return {table_, 0}; }
    iterator end() const { return {table_, table_->entries_.size()}; }
    std::size_t size() const { return table_->size(); }
    bool empty() const { return table_->empty(); }
    bool contains(const Cid& cid) const { return table_->find(cid) != nullptr; }

   private:
    const PacketTable* table_;
  };

  struct PacketOf {
    std::pair<Cid, MemPacket> operator()(const PacketTable& table, const Entry& e) const {
      Cid cid = e.cid();
      MemPacket packet = table.packet_of(e, cid);
      return {std::move(cid), std::move(packet)};
    }
  };
  struct OriginOf {
    std::pair<Cid, PacketOrigin> operator()(const PacketTable& table, const Entry& e) const {
      return {e.cid(), table.origin_of(e)};
    }
  };

  PacketTable() = default;
  PacketTable(PacketTable&& other) noexcept
      : entries_(std::move(other.entries_)),
        index_(std::move(other.index_)),
        pool_(std::move(other.pool_)),
        live_(std::exchange(other.live_, 0)),
        sealed_(std::exchange(other.sealed_, 0)) {}
  PacketTable& operator=(PacketTable&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      index_ = std::move(other.index_);
      pool_ = std::move(other.pool_);
      live_ = std::exchange(other.live_, 0);
      sealed_ = std::exchange(other.sealed_, 0);
    }
    return *this;
  }

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  std::size_t sealed_count() const { return sealed_; }
  // How many distinct texts the stored packets share.
  std::size_t pooled_texts() const { return pool_.size(); }

  const Entry* find(const Cid& cid) const {
    const uint32_t found = index_.find(std::hash<Cid>{}(cid), [&](uint32_t position) {
      const Entry& entry = at(position);
      // A found entry is read whole next: ask for all its lines at once
      // rather than one after another.
      for (std::size_t line = 64; line < sizeof(Entry); line += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(&entry) + line);
      return entry.key_.same_as(cid);
    });
    return found == PositionIndex::npos ? nullptr : &at(found);
  }
  Entry* find(const Cid& cid) {
    return const_cast<Entry*>(std::as_const(*this).find(cid));
  }
  bool contains(const Cid& cid) const { return find(cid) != nullptr; }

  // The packet of `entry` as it was stored; `cid` is the entry's.
  MemPacket packet_of(const Entry& entry, const Cid& cid) const {
    return entry.packet_.materialize(cid, pool_);
  }
  MemPacket packet_of(const Entry& entry) const { return packet_of(entry, entry.cid()); }
  // The same, written over whatever `out` holds.
  void packet_into(MemPacket& out, const Entry& entry, const Cid& cid) const {
    entry.packet_.materialize_into(out, cid, pool_);
  }
  PacketOrigin origin_of(const Entry& entry) const {
    return {std::string(writer_of(entry)), entry.identified_tier_};
  }
  // The writer's pid; empty when none was recorded.
  std::string_view writer_of(const Entry& entry) const {
    return entry.writer_ == TextPool::kNone ? std::string_view() : pool_.text(entry.writer_);
  }
  // The packet's namespace and session id, nullptr when absent.
  const std::string* namespace_of(const Entry& entry) const {
    return entry.packet_.namespace_(pool_);
  }
  const std::string* session_of(const Entry& entry) const {
    return entry.packet_.session_id(pool_);
  }
  // Moves the packet to another tier; its identifier stays.
  void set_tier(Entry& entry, MemoryTier tier) { entry.packet_.set_tier(tier); }

  // A packet ready to be stored under its identifier: its stored form made
  // (its texts held in the pool), its writer's pid held and room made for a
  // new entry. Dropped without a commit, it lets go of the texts it holds.
  class [[nodiscard]] PreparedInsert {
   public:
    PreparedInsert(PreparedInsert&& other) noexcept;
    PreparedInsert& operator=(PreparedInsert&&) = delete;
    ~PreparedInsert();

   private:
    friend class PacketTable;
    PreparedInsert(PacketTable& table, const Cid& cid) : table(&table), cid(cid) {}
    PacketTable* table;  // null once committed or moved from
    Cid cid;
    Entry* existing = nullptr;  // the entry whose packet is replaced
    StoredPacket stored;
    TextPool::Id writer = TextPool::kNone;
    MemoryTier identified_tier = MemoryTier::Hot;
  };
  // Prepares storing `packet` under `cid`: a new entry at the end, written
  // by `writer_pid` and identified with `identified_tier`, or the packet of
  // the existing entry replaced in place, its origin, seal and tier kept.
  // Throws std::bad_alloc with the table as it was.
  PreparedInsert prepare_insert_or_assign(const Cid& cid, MemPacket&& packet,
                                          std::string_view writer_pid = {},
                                          MemoryTier identified_tier = MemoryTier::Hot);
  // Stores the prepared packet: its entry, and whether it is new (true) or
  // replaced the packet of an existing one (false). Allocates nothing.
  std::pair<Entry*, bool> commit(PreparedInsert&& prepared) noexcept;
  // Both steps at once: a failure leaves the table as it was.
  std::pair<Entry*, bool> insert_or_assign(const Cid& cid, MemPacket&& packet,
                                           std::string_view writer_pid = {},
                                           MemoryTier identified_tier = MemoryTier::Hot) {
    return commit(prepare_insert_or_assign(cid, std::move(packet), writer_pid, identified_tier));
  }
  std::pair<Entry*, bool> insert_or_assign(const Cid& cid, const MemPacket& packet) {
    return insert_or_assign(cid, MemPacket(packet));
  }
  // Records who wrote the entry's packet and with which tier it was
  // identified.
  void set_origin(Entry& entry, std::string_view writer_pid, MemoryTier identified_tier);
  // The same for a packet no agent wrote. Allocates nothing.
  void set_writerless_origin(Entry& entry, MemoryTier identified_tier) noexcept;

  // Marks the entry of `cid` sealed; false when there is none.
  bool seal(const Cid& cid);

  // Removes the entry of `cid`, if any. Once the removed slots number more
  // than 64 and more than the live ones, it compacts the table, which
  // allocates a new position index; without memory for it the removed
  // slots stay until a later removal tries again, so this never fails.
  void erase(const Cid& cid) noexcept;

  // Visits the live entries in insertion order.
  template <class F>
  void for_each(F visit) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (const Entry& entry = at(i); entry.live_) visit(entry);
  }

  View<PacketOf> packets() const { return View<PacketOf>(*this); }
  View<OriginOf> origins() const { return View<OriginOf>(*this); }

 private:
  friend class KernelTestAccess;  // tests read the whole state
  const Entry& at(std::size_t i) const { return entries_[i]; }
  Entry& at(std::size_t i) { return entries_[i]; }
  void release(Entry& entry);

  // Drops the removed slots, keeping the order of the live ones, and files
  // the live ones again under their new positions, in an index made first;
  // without memory for it the table stays as it is.
  void compact() noexcept;

  ChunkedArray<Entry> entries_;  // removed ones included
  PositionIndex index_;
  TextPool pool_;
  std::size_t live_ = 0;
  std::size_t sealed_ = 0;
};

// The sealed identifiers among the stored packets.
class SealedView {
 public:
  explicit SealedView(const PacketTable& table) : table_(&table) {}
  bool contains(const Cid& cid) const {
    const PacketTable::Entry* entry = table_->find(cid);
    return entry != nullptr && entry->sealed();
  }
  std::size_t size() const { return table_->sealed_count(); }

 private:
  const PacketTable* table_;
};

}  // namespace qel
