#pragma once
// A JSON value packed into one block of bytes, for values the kernel keeps
// long and reads seldom: a stored packet's payload as a JsonValue is a tree
// of separately allocated nodes (an object's map, each member's node, each
// string's buffer), several hundred bytes and one pointer hop per node for
// a short text; packed, it is one allocation read front to back. Every
// value a JsonValue holds packs and unpacks exactly (integer, unsigned and
// float kinds kept apart, float bits as they were), except binary and
// discarded values, which do not pack.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/json/json_value.h"

namespace qel {

class PackedJson {
 public:
  PackedJson() = default;  // holds null

  // `value` packed, or nothing when it holds a binary or discarded value.
  static std::optional<PackedJson> pack(const JsonValue& value);

  JsonValue unpack() const;
  // Makes `out` the packed value, keeping what of `out` already has the
  // value's shape (an object's members under the same keys, a string's
  // buffer, an array's items) instead of building it anew.
  void unpack_into(JsonValue& out) const;

  // The bytes of the block, its length prefix included.
  std::size_t packed_size() const;

 private:
  // A 4-byte length, then the value: a kind byte and what the kind carries.
  std::unique_ptr<uint8_t[]> bytes_;  // null: the value is null
};

}  // namespace qel
