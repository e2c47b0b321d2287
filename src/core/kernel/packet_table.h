#pragma once
// The kernel's stored packets: one entry per identifier holding the packet
// with what the kernel remembers of it (writer, identified tier, seal).
// Entries live in insertion order in a deque, so storing never moves an
// existing packet; a position index finds them by identifier. A removed
// entry is released at once and its slot reclaimed when removed slots
// outnumber live ones (the survivors keep their order). Iteration follows
// insertion order, whatever the index's layout.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <utility>

#include "core/cid/cid.h"
#include "core/kernel/position_index.h"
#include "core/records/memory/mem_packet.h"

namespace qel {

// What the kernel remembers of a stored packet besides the packet itself:
// the agent whose quota it counts against, and the tier the packet had when
// its identifier was computed (tier changes do not re-identify a packet).
struct PacketOrigin {
  std::string writer_pid;
  MemoryTier identified_tier = MemoryTier::Hot;
};

class PacketTable {
 public:
  struct Entry {
    Cid cid;
    MemPacket packet;
    PacketOrigin origin;
    bool sealed = false;
    bool live = true;
  };

  // Iterates the live entries in insertion order, handing out what
  // `Project` makes of each.
  template <class Project>
  class View {
   public:
    using value_type = decltype(Project{}(std::declval<const Entry&>()));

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
      iterator(std::deque<Entry>::const_iterator at, std::deque<Entry>::const_iterator end)
          : at_(at), end_(end) {
        skip_removed();
      }
      reference operator*() const { return Project{}(*at_); }
      pointer operator->() const { return pointer{Project{}(*at_)}; }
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
        while (at_ != end_ && !at_->live) ++at_;
      }
      std::deque<Entry>::const_iterator at_{};
      std::deque<Entry>::const_iterator end_{};
    };

    explicit View(const PacketTable& table) : table_(&table) {}
    iterator begin() const { return {table_->entries_.begin(), table_->entries_.end()}; }
    iterator end() const { return {table_->entries_.end(), table_->entries_.end()}; }
    std::size_t size() const { return table_->size(); }
    bool empty() const { return table_->empty(); }
    bool contains(const Cid& cid) const { return table_->find(cid) != nullptr; }

   private:
    const PacketTable* table_;
  };

  struct PacketOf {
    std::pair<const Cid&, const MemPacket&> operator()(const Entry& e) const {
      return {e.cid, e.packet};
    }
  };
  struct OriginOf {
    std::pair<const Cid&, const PacketOrigin&> operator()(const Entry& e) const {
      return {e.cid, e.origin};
    }
  };

  PacketTable() = default;
  PacketTable(PacketTable&&) noexcept = default;
  PacketTable& operator=(PacketTable&&) noexcept = default;

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  std::size_t sealed_count() const { return sealed_; }

  const Entry* find(const Cid& cid) const {
    const uint32_t at = index_.find(std::hash<Cid>{}(cid), [&](uint32_t position) {
      return entries_[position].cid == cid;
    });
    return at == PositionIndex::npos ? nullptr : &entries_[at];
  }
  Entry* find(const Cid& cid) {
    return const_cast<Entry*>(std::as_const(*this).find(cid));
  }
  bool contains(const Cid& cid) const { return find(cid) != nullptr; }

  // Stores `packet` under `cid`: a new entry at the end (true), or the
  // packet of the existing entry replaced in place (false).
  std::pair<Entry*, bool> insert_or_assign(const Cid& cid, MemPacket packet);

  // Marks the entry of `cid` sealed; false when there is none.
  bool seal(const Cid& cid);

  // Removes the entry of `cid`, if any.
  void erase(const Cid& cid);

  // Visits the live entries in insertion order.
  template <class F>
  void for_each(F visit) const {
    for (const Entry& entry : entries_)
      if (entry.live) visit(entry);
  }

  View<PacketOf> packets() const { return View<PacketOf>(*this); }
  View<OriginOf> origins() const { return View<OriginOf>(*this); }

 private:
  // Drops the removed slots, keeping the order of the live ones, and files
  // the live ones again under their new positions.
  void compact();

  std::deque<Entry> entries_;
  PositionIndex index_;
  std::size_t live_ = 0;
  std::size_t sealed_ = 0;
};

// The sealed identifiers among the stored packets.
class SealedView {
 public:
  explicit SealedView(const PacketTable& table) : table_(&table) {}
  bool contains(const Cid& cid) const {
    const PacketTable::Entry* entry = table_->find(cid);
    return entry != nullptr && entry->sealed;
  }
  std::size_t size() const { return table_->sealed_count(); }

 private:
  const PacketTable* table_;
};

}  // namespace qel
