#include "engine/engine_store/in_memory_engine_store.h"

namespace qel {

EngineStoreResult<std::vector<FolderInfo>> InMemoryEngineStore::list_folders(
    const std::optional<FolderOwner>& owner) const {
  std::vector<FolderInfo> result;
  for (const auto& [name, info] : folders_) {
    if (owner && info.owner != *owner) continue;
    FolderInfo copy = info;
    const auto entries = folder_data_.find(name);
    copy.entry_count = entries == folder_data_.end() ? 0 : entries->second.size();
    result.push_back(std::move(copy));
  }
  return result;
}

}  // namespace qel
