#include "core/kernel/text_pool.h"

#include <limits>
#include <stdexcept>

#include "core/sync/make_room.h"

namespace qel {

TextPool::Id TextPool::acquire(std::string_view text) {
  const uint64_t hash = hash_(text);
  const uint32_t at = index_.find(hash, [&](uint32_t position) {
    return items_[position].text == text;
  });
  if (at != PositionIndex::npos) {
    ++items_[at].holders;  // a text has fewer holders than the table has rows
    return at + 1;
  }
  // Everything a new text needs is made first, so that a failure leaves
  // the pool as it was; release() then never allocates either.
  std::string copy(text);
  make_room_for(index_);
  uint32_t position;
  if (!free_.empty()) {
    position = free_.back() - 1;
    free_.pop_back();
  } else {
    if (items_.size() >= std::numeric_limits<uint32_t>::max() - 1)
      throw std::length_error("text pool full");
    make_room_for(free_, items_.size() + 1 - free_.size());
    position = static_cast<uint32_t>(items_.size());
    items_.emplace_back();
  }
  Item& item = items_[position];
  item.text = std::move(copy);
  item.holders = 1;
  index_.insert(hash, position);
  return position + 1;
}

void TextPool::release(Id id) {
  if (id == kNone) return;
  Item& item = items_[id - 1];
  if (--item.holders != 0) return;
  index_.erase(hash_(item.text), id - 1);
  std::string().swap(item.text);
  free_.push_back(id);
}

}  // namespace qel
