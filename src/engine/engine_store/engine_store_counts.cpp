/*
 * Counts a store's folders, tools and policies, either by asking the store for its own counts or
 * by listing each kind in turn and taking the list sizes.
 */
#include "engine/engine_store/engine_store_counts.h"

#include <optional>

#include "engine/engine_store/engine_store.h"

namespace qel {

EngineStoreResult<EngineStoreCounts> count_engine_store(const EngineStore& store) {
  return store.counts();
}

EngineStoreResult<EngineStoreCounts> count_by_listing(const EngineStore& store) {
  using Failed = EngineStoreResult<EngineStoreCounts>;
  EngineStoreCounts counts;
  // std::nullopt sets no owner filter, so the folders of all owners are counted.
  const auto folders = store.list_folders(std::nullopt);
  if (!folders.ok()) return Failed::failure(folders.error());
  counts.folders = folders.value().size();
  const auto tools = store.list_tools();
  if (!tools.ok()) return Failed::failure(tools.error());
  counts.tools = tools.value().size();
  const auto policies = store.list_policies();
  if (!policies.ok()) return Failed::failure(policies.error());
  counts.policies = policies.value().size();
  return counts;
}

}  // namespace qel
