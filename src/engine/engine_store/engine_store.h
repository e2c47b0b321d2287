#pragma once
// The engine store behind a Korvane object's folders: keeper of plain
// records put, read, listed and removed by key. One implementation,
// InMemoryEngineStore.
#include <optional>
#include <vector>

#include "engine/engine_store/engine_store_result.h"
#include "engine/engine_store/folder_info.h"

namespace qel {

class EngineStore {
 public:
  virtual ~EngineStore() = default;

  // The folders (of `owner`, when given), with live entry counts; unsorted.
  virtual EngineStoreResult<std::vector<FolderInfo>> list_folders(
      const std::optional<FolderOwner>& owner) const = 0;

 protected:
  EngineStore() = default;
  EngineStore(const EngineStore&) = default;
  EngineStore& operator=(const EngineStore&) = default;
};

}  // namespace qel
