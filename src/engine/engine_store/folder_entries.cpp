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
