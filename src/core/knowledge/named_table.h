#pragma once
// Items named by distinct texts (ids, tags, relations, types), each made
// once and never removed, kept in the order they were first named in chunks
// that never move. The text of each item is held once, in the item; the
// open-addressing index holds only positions, found under a hash keyed at
// random per table, so that chosen texts cannot make lookups linear.
//
//   struct Tag { std::string text; std::vector<uint32_t> carriers; };
//   NamedTable<Tag> tags;
//   const uint32_t t = tags.intern("urgent");  // made on first use
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/hashing/seeded_text_hash.h"
#include "core/kernel/chunked_array.h"
#include "core/kernel/position_index.h"

namespace qel {

template <class Item>
class NamedTable {
 public:
  static constexpr uint32_t npos = PositionIndex::npos;

  std::size_t size() const { return items_.size(); }
  const Item& operator[](std::size_t position) const { return items_[position]; }
  Item& operator[](std::size_t position) { return items_[position]; }

  // The position of the item named `text`, or npos.
  uint32_t find(std::string_view text) const { return find(text, hash_(text)); }

  // The position of the item named `text`, made (holding only its text)
  // when there is none yet. A failure leaves the table as it was.
  uint32_t intern(std::string_view text) {
    const uint64_t hash = hash_(text);
    const uint32_t found = find(text, hash);
    if (found != npos) return found;
    if (items_.size() >= npos) throw std::length_error("too many named items");
    const auto position = static_cast<uint32_t>(items_.size());
    // Everything that allocates comes first: the text, the index's room and
    // the item's slot.
    std::string owned(text);
    index_.reserve(items_.size() + 1);
    items_.emplace_back().text = std::move(owned);
    index_.insert(hash, position);
    return position;
  }

  // Forgets the items made after the first `count`, newest first, as if
  // they had never been interned (a change that interned names and was then
  // given up hands them back).
  void truncate(std::size_t count) noexcept {
    for (std::size_t position = items_.size(); position > count; --position)
      index_.erase(hash_(items_[position - 1].text), static_cast<uint32_t>(position - 1));
    items_.truncate(count);
  }

 private:
  uint32_t find(std::string_view text, uint64_t hash) const {
    return index_.find(hash, [&](uint32_t position) { return items_[position].text == text; });
  }

  ChunkedArray<Item> items_;
  PositionIndex index_;
  SeededTextHash hash_;
};

}  // namespace qel
