#include "engine/engine_store/folder_entries.h"

#include <utility>

namespace qel {

void FolderEntries::put(std::string_view key, std::string text) {
  const auto found = values_.find(key);
  if (found != values_.end()) {
    found->second = std::move(text);
    return;
  }
  // The key goes into the ordered index first: should the value's insert
  // fail, no value is left that the key listing would not show.
  const auto [ordered, added] = ordered_keys_.emplace(key);
  try {
    values_.emplace(std::string(key), std::move(text));
  } catch (...) {
    if (added) ordered_keys_.erase(ordered);
    throw;
  }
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

// The keys with a prefix form one run of the ordered index, starting at the
// first key not below the prefix; without a prefix the run is every key.
template <class Key>
std::vector<Key> keys_from(const absl::btree_set<std::string, std::less<>>& ordered,
                           std::string_view prefix) {
  std::vector<Key> keys;
  if (prefix.empty()) {
    keys.reserve(ordered.size());
    for (const std::string& key : ordered) keys.emplace_back(key);
    return keys;
  }
  for (auto it = ordered.lower_bound(prefix); it != ordered.end() && it->starts_with(prefix); ++it)
    keys.emplace_back(*it);
  return keys;
}

std::vector<std::string> FolderEntries::keys_with_prefix(std::string_view prefix) const {
  return keys_from<std::string>(ordered_keys_, prefix);
}

std::vector<std::string_view> FolderEntries::key_views_with_prefix(std::string_view prefix) const {
  return keys_from<std::string_view>(ordered_keys_, prefix);
}

}  // namespace qel
