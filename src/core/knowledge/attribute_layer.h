#pragma once
// The attributes one add gave a set of entities, held once and shared by
// all of them: ingesting a packet that names n entities keeps one copy of
// its payload members, not n. An entity's attributes are its layers merged,
// a newer layer's value winning under the same key.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/memory/json_map.h"

namespace qel {

class AttributeLayer {
 public:
  explicit AttributeLayer(JsonMap members);
  // Fixed in place: the lowered strings point at the member keys.
  AttributeLayer(const AttributeLayer&) = delete;
  AttributeLayer& operator=(const AttributeLayer&) = delete;
  // Dropping a layer allocates nothing (it may go while a change is made).

  const JsonMap& members() const { return members_; }
  bool has(const std::string& key) const { return members_.find(key) != members_.end(); }
  bool has_strings() const { return !lowered_strings_.empty(); }

  // True when every key of `older` is also a key of this layer, so that
  // `older` no longer shows through.
  bool covers(const AttributeLayer& older) const;

  // newer.covers(*this), remembered for the round it was asked in: a layer
  // added to many entities at once (the names of one packet) meets their
  // shared older layers many times, and tests each of them once. Each round
  // number names one newer layer; 0 is no round.
  bool covered_by(const AttributeLayer& newer, uint64_t round) const {
    if (covered_round_ != round) {
      covered_ = newer.covers(*this);
      covered_round_ = round;
    }
    return covered_;
  }

  // The string members in ascending key order, each with its value's
  // comparison_key, lower case with one sigma (computed once, when the
  // layer is made).
  const std::vector<std::pair<const std::string*, std::string>>& lowered_strings() const {
    return lowered_strings_;
  }

 private:
  JsonMap members_;
  std::vector<std::pair<const std::string*, std::string>> lowered_strings_;
  mutable uint64_t covered_round_ = 0;
  mutable bool covered_ = false;
};

using SharedAttributes = std::shared_ptr<const AttributeLayer>;

// An entity's layers, oldest first.
using AttributeLayers = std::vector<SharedAttributes>;

// The merged attributes of `layers`.
JsonMap merge_attribute_layers(const AttributeLayers& layers);

// True when some attribute of the merged `layers` is a JSON string whose
// comparison_key contains `lowered_keyword` (a comparison_key) byte for byte.
bool attribute_text_contains(const AttributeLayers& layers, std::string_view lowered_keyword);

}  // namespace qel
