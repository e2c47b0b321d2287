/*
 * Builds the zones by counting through the enum values from 0, which relies on the kinds being
 * numbered without gaps.
 */
#include "engine/layout/storage_layout.h"

namespace qel {

StorageLayout::StorageLayout(std::string_view cell_name) : cell(cell_name) {
  for (std::size_t i = 0; i < kZoneKindCount; ++i) {
    const auto kind = static_cast<ZoneKind>(i);
    zones.emplace(kind, StorageZone::for_kind(kind));
  }
}

}  // namespace qel
