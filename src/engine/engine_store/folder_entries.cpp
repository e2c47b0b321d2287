#include "engine/engine_store/folder_entries.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qel {

FolderEntries::FolderEntries(const FolderEntries& other)
    : values_(other.values_), ordered_keys_(other.ordered_keys_) {}

FolderEntries& FolderEntries::operator=(const FolderEntries& other) {
  if (this != &other) *this = FolderEntries(other);
  return *this;
}

FolderEntries::FolderEntries(FolderEntries&& other) noexcept
    : values_(std::move(other.values_)),
      room_(std::exchange(other.room_, 0)),
      ordered_keys_(std::move(other.ordered_keys_)) {}

FolderEntries& FolderEntries::operator=(FolderEntries&& other) noexcept {
  values_ = std::move(other.values_);
  room_ = std::exchange(other.room_, 0);
  ordered_keys_ = std::move(other.ordered_keys_);
  return *this;
}

void FolderEntries::put(std::string_view key, std::string&& text) {
  const auto found = values_.find(key);
  if (found != values_.end()) {
    found->second = std::move(text);
    return;
  }
  std::string hashed_key(key);
  std::string ordered_key(key);
  make_room_for_one();
  ordered_keys_.insert(std::move(ordered_key));
  values_.emplace(std::move(hashed_key), std::move(text));
  --room_;
}

// The hash table grows inside an insert once it is full, and a growth that
// fails to allocate leaves the table unusable, even to destroy. So the table
// in use never grows inside an insert. reserve(n) gives a table the slots
// that n elements need, and a table holding s elements then takes n - s
// inserts without growing, whatever is removed between them
// (folder_put_allocation_test.cpp checks that promise of Abseil's). room_
// counts those inserts down: a removal may leave its slot unusable until a
// rehash, so it gives no room back. Once they are spent the table is grown
// here, into a second table made apart: when that fails, the table in use
// is untouched. The new table is reserved for twice the entries, at least
// one, rounded up to all that its slots hold, so it fills as far as
// Abseil's own growth would.
void FolderEntries::make_room_for_one() {
  if (room_ > 0) return;
  const std::size_t size = values_.size();
  const std::size_t wanted = std::max<std::size_t>(size * 2, 1);
  std::size_t reserved = held_at(1);
  for (std::size_t capacity = 1; reserved < wanted;) {
    capacity = capacity * 2 + 1;
    reserved = held_at(capacity);
  }
  // A table whose growth failed holds no memory, but its destructor would
  // free what it never allocated: it is made in storage of its own and, on
  // failure, left there without being destroyed.
  alignas(Values) unsigned char storage[sizeof(Values)];
  Values* grown = new (storage) Values(0, values_.hash_function(), values_.key_eq());
  grown->reserve(reserved);
  for (auto slot = values_.begin(); slot != values_.end();) grown->insert(values_.extract(slot++));
  values_.swap(*grown);
  grown->~Values();
  room_ = reserved - size;
}

const std::string* FolderEntries::find(std::string_view key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

bool FolderEntries::erase(std::string_view key) {
  const auto found = values_.find(key);
  if (found == values_.end()) return false;
  values_.erase(found);
  ordered_keys_.erase(key);
  return true;
}

std::vector<std::string> FolderEntries::keys_with_prefix(std::string_view prefix) const {
  std::vector<std::string> keys;
  if (prefix.empty()) keys.reserve(ordered_keys_.size());
  visit_keys_with_prefix(prefix, [&keys](std::string_view key) { keys.emplace_back(key); });
  return keys;
}

std::size_t FolderEntries::count_with_prefix(std::string_view prefix) const {
  if (prefix.empty()) return ordered_keys_.size();
  std::size_t count = 0;
  visit_keys_with_prefix(prefix, [&count](std::string_view) { ++count; });
  return count;
}

// The keys with a prefix form one run of the ordered index, starting at the
// first key not below the prefix. The walk along the index is inlined whole
// (the index's step to the next node included), as the listing's one loop.
[[gnu::flatten]] void FolderEntries::visit_keys_with_prefix(std::string_view prefix,
                                           absl::FunctionRef<void(std::string_view)> visit) const {
  for (auto it = ordered_keys_.lower_bound(prefix);
       it != ordered_keys_.end() && it->starts_with(prefix); ++it) {
    visit(*it);
  }
}

}  // namespace qel
