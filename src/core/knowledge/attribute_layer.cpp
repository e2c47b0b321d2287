/*
 * Keeps one set of attributes with its strings lowered in advance, and reads a stack of such sets,
 * oldest first, as if merged, without building the merge for a text search.
 */
#include "core/knowledge/attribute_layer.h"

#include "core/text/unicode_text.h"

namespace qel {

AttributeLayer::AttributeLayer(JsonMap members) : members_(std::move(members)) {
  // Walks the stored map, not the moved-from parameter, because the pointers kept here must stay
  // valid as long as the layer.
  for (const auto& [key, value] : members_)
    if (value.is_string())
      lowered_strings_.emplace_back(&key, comparison_key(value.get_ref<const std::string&>()));
}

bool AttributeLayer::covers(const AttributeLayer& older) const {
  if (older.members_.size() > members_.size()) return false;
  for (const auto& [key, value] : older.members_)
    if (!has(key)) return false;
  return true;
}

JsonMap merge_attribute_layers(const AttributeLayers& layers) {
  if (layers.size() == 1) return layers.front()->members();
  JsonMap merged;
  for (const SharedAttributes& layer : layers)
    for (const auto& [key, value] : layer->members()) merged.insert_or_assign(key, value);
  return merged;
}

bool attribute_text_contains(const AttributeLayers& layers, std::string_view lowered_keyword) {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    for (const auto& [key, lowered] : layers[i]->lowered_strings()) {
      if (!contains_bytes(lowered, lowered_keyword)) continue;
      // The value counts only when no newer layer replaced it.
      bool replaced = false;
      // With {a: "x"} under {a: 5}, a search for "x" hits the old string but finds it replaced, so
      // it goes on.
      for (std::size_t j = i + 1; j < layers.size() && !replaced; ++j)
        replaced = layers[j]->has(*key);
      if (!replaced) return true;
    }
  }
  return false;
}

}  // namespace qel
