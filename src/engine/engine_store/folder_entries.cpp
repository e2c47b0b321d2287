#include "engine/engine_store/folder_entries.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qel {

void FolderEntries::put(std::string_view key, std::string text) {
  const auto found = values_.find(key);
  if (found != values_.end()) {
    found->second = std::move(text);
    return;
  }
  // Everything the insert allocates is made before either index changes:
  // the key's copy and room in the hash table for one more slot.
  std::string owned_key(key);
  make_room_for_one();
  // The key goes into the ordered index first: should the value's insert
  // fail, no value is left that the key listing would not show.
  const auto [ordered, added] = ordered_keys_.emplace(key);
  try {
    values_.emplace(std::move(owned_key), std::move(text));
  } catch (...) {
    if (added) ordered_keys_.erase(ordered);
    throw;
  }
}

// The hash table grows inside an insert once it is full, and a growth that
// fails to allocate leaves the table unusable, even to destroy. So a table
// that an insert could grow is grown here first, into a second table made
// apart: when that fails, the table in use is untouched. A table over the
// width of one probe group rehashes in place instead of growing while at most
// 25/32 of its slots are taken, so only fuller tables, and the small ones,
// are grown ahead; a small table is made large enough to leave that range.
void FolderEntries::make_room_for_one() {
  constexpr std::size_t kGroupWidth = 16;
  const std::size_t capacity = values_.capacity();
  const std::size_t size = values_.size();
  if (capacity > kGroupWidth && size * 32 < capacity * 25) return;
  // A table whose growth failed holds no memory, but its destructor would
  // free what it never allocated: it is made in storage of its own and, on
  // failure, left there without being destroyed.
  alignas(Values) unsigned char storage[sizeof(Values)];
  Values* grown = new (storage) Values(0, values_.hash_function(), values_.key_eq());
  grown->reserve(std::max(size * 2, kGroupWidth + 1));
  for (auto slot = values_.begin(); slot != values_.end();) grown->insert(values_.extract(slot++));
  values_.swap(*grown);
  grown->~Values();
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
// first key not below the prefix.
void FolderEntries::visit_keys_with_prefix(std::string_view prefix,
                                           absl::FunctionRef<void(std::string_view)> visit) const {
  for (auto it = ordered_keys_.lower_bound(prefix);
       it != ordered_keys_.end() && it->starts_with(prefix); ++it) {
    visit(*it);
  }
}

}  // namespace qel
