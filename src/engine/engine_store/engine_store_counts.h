#pragma once
// What Korvane.engine_stats reports of an engine store: how many folders,
// tool records and policy records it holds.
#include <cstdint>

#include "engine/engine_store/engine_store.h"

namespace qel {

struct EngineStoreCounts {
  std::uint64_t folders = 0;
  std::uint64_t tools = 0;
  std::uint64_t policies = 0;
};

// Lists the folders, the tools and the policies, in that order; the first
// listing that fails fails the count with its text.
EngineStoreResult<EngineStoreCounts> count_engine_store(const EngineStore& store);

}  // namespace qel
