/*
 * Renders a layout as text by sorting pointers to its zones and appending one line for each.
 */
#include "engine/layout/storage_tree.h"

#include <algorithm>
#include <vector>

namespace qel {

std::string render_storage_tree(const StorageLayout& layout) {
  std::vector<const StorageZone*> zones;
  zones.reserve(layout.zones.size());
  // The pointers refer into the layout's map, so they are used only within this call.
  for (const auto& [kind, zone] : layout.zones) zones.push_back(&zone);
  // std::string_view compares by char_traits<char>, i.e. unsigned bytes.
  std::sort(zones.begin(), zones.end(), [](const StorageZone* a, const StorageZone* b) {
    // The map runs in enum order, which puts /routing/sessions before /routing/messages; sorting
    // by path reverses them.
    return zone_path(a->kind) < zone_path(b->kind);
  });

  std::string text = "/cell:" + layout.cell + "/";
  for (const StorageZone* zone : zones) {
    // The break comes before each line, so none is left at the end.
    text += "\n├── ";
    text += zone_path(zone->kind);
    text += "  [";
    text += snake_name(zone->persistence);
    text += " | ";
    text += snake_name(zone->replication);
    text += " | ";
    text += snake_name(zone->retention);
    if (zone->encrypted) text += " | encrypted";
    text += "]";
  }
  return text;
}

}  // namespace qel
