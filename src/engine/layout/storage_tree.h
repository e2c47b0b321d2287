#pragma once
// The storage layout as a text tree: "/cell:{cell}/", then one line per zone
// ordered by path bytes, "├── {path}  [{persistence} | {replication} |
// {retention}]" with " | encrypted" inside the bracket for encrypted zones.
// Lines are joined by "\n", without a newline at the end.
#include <string>

#include "engine/layout/storage_layout.h"

namespace qel {

std::string render_storage_tree(const StorageLayout& layout);

}  // namespace qel
