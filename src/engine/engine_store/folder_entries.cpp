#include "engine/engine_store/folder_entries.h"

namespace qel {

void FolderEntries::put(std::string_view key, const JsonValue& value) {
  const auto found = values_.find(key);
  if (found != values_.end()) {
    found->second = value;
    return;
  }
  // The key goes into the ordered index first: should the value's insert
  // fail, no value is left that the key listing would not show.
  const auto [ordered, added] = ordered_keys_.emplace(key);
  try {
    values_.emplace(std::string(key), value);
  } catch (...) {
    if (added) ordered_keys_.erase(ordered);
    throw;
  }
}

const JsonValue* FolderEntries::find(std::string_view key) const {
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
  // The keys with a prefix form one run of the ordered index, starting at
  // the first key not below the prefix.
  std::vector<std::string> keys;
  for (auto it = ordered_keys_.lower_bound(prefix);
       it != ordered_keys_.end() && it->starts_with(prefix); ++it) {
    keys.push_back(*it);
  }
  return keys;
}

}  // namespace qel
