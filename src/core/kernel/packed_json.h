#pragma once
// A JSON value packed into one block of bytes, for values the kernel keeps
// long and reads seldom: a stored packet's payload as a JsonValue is a tree
// of separately allocated nodes (an object's map, each member's node, each
// string's buffer), several hundred bytes and one pointer hop per node for
// a short text; packed, it is a few dozen bytes read front to back, held in
// place when short (so a stored packet's payload sits in its table entry)
// and in one allocation otherwise. Every
// value a JsonValue holds packs and unpacks exactly (integer, unsigned and
// float kinds kept apart, float bits as they were), except binary and
// discarded values, which do not pack.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/json/json_value.h"

namespace qel {

class PackedJson {
 public:
  // Values packed into at most this many bytes (a short text payload) are
  // held inside the PackedJson itself, longer ones in one heap block.
  static constexpr std::size_t kInlineBytes = 88;

  PackedJson() = default;  // holds null
  PackedJson(PackedJson&& other) noexcept { take(other); }
  PackedJson& operator=(PackedJson&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~PackedJson() { release(); }

  // `value` packed, or nothing when it holds a binary or discarded value.
  static std::optional<PackedJson> pack(const JsonValue& value);

  JsonValue unpack() const;
  // Makes `out` the packed value, keeping what of `out` already has the
  // value's shape (an object's members under the same keys, a string's
  // buffer, an array's items) instead of building it anew.
  void unpack_into(JsonValue& out) const;

  // The bytes the packed value takes; 0 for null.
  std::size_t packed_size() const { return size_; }
  // Whether they are held inside the PackedJson.
  bool held_inline() const { return size_ <= kInlineBytes; }

 private:
  const uint8_t* data() const { return held_inline() ? inline_ : heap_; }
  void take(PackedJson& other) noexcept;
  void release() noexcept;

  // A kind byte, then what the kind carries.
  uint32_t size_ = 0;  // 0: null
  union {
    uint8_t inline_[kInlineBytes];
    uint8_t* heap_;
  };
};

}  // namespace qel
