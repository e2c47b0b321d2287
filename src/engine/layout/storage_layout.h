#pragma once
// The storage zones of one cell: one zone per kind, 18 in all.
#include <map>
#include <string>
#include <string_view>

#include "engine/layout/storage_zone.h"

namespace qel {

struct StorageLayout {
  explicit StorageLayout(std::string_view cell_name);

  std::string cell;
  std::map<ZoneKind, StorageZone> zones;  // each zone's kind equals its key
};

}  // namespace qel
