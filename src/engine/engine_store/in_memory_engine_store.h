#pragma once
// The engine store that keeps everything in memory for the life of its
// owner. It never fails.
#include <string>
#include <unordered_map>

#include "core/json/json_value.h"
#include "engine/engine_store/engine_store.h"

namespace qel {

class InMemoryEngineStore final : public EngineStore {
 public:
  InMemoryEngineStore() = default;

  EngineStoreResult<std::vector<FolderInfo>> list_folders(
      const std::optional<FolderOwner>& owner) const override;

 private:
  std::unordered_map<std::string, FolderInfo> folders_;
  std::unordered_map<std::string, std::unordered_map<std::string, JsonValue>> folder_data_;
};

}  // namespace qel
