#pragma once
// What Korvane.engine_stats reports of an engine store: how many folders,
// tool records and policy records it holds.
#include <cstdint>

#include "engine/engine_store/engine_store_result.h"

namespace qel {

class EngineStore;

struct EngineStoreCounts {
  std::uint64_t folders = 0;
  std::uint64_t tools = 0;
  std::uint64_t policies = 0;
};

// The store's counts (EngineStore::counts): kept by a store that holds its
// records in memory, else listed.
EngineStoreResult<EngineStoreCounts> count_engine_store(const EngineStore& store);

// Lists the folders, the tools and the policies, in that order, and counts
// them; the first listing that fails fails the count with its text.
EngineStoreResult<EngineStoreCounts> count_by_listing(const EngineStore& store);

}  // namespace qel
