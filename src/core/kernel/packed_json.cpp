/*
 * Turns a JSON tree into one run of bytes and back. put() walks the value depth first, writing a
 * kind byte and then the contents; pack() gathers this in a buffer kept per thread and copies it
 * into the object or one heap block. Reader takes the bytes front to back and fills a JsonValue,
 * so a change to what put() writes needs its counterpart in value_into(). size_ tells which union
 * member is in use, and 0 stands for null.
 */
#include "core/kernel/packed_json.h"

#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cid/varint.h"
#include "core/sync/thread_owned.h"

namespace qel {
namespace {

enum class Kind : uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };

// Deeper values are kept as they are: packing and unpacking recurse.
constexpr int kMaxDepth = 256;

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  write_varint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// Appends one value to `out`. On false, `out` may already hold part of it, so the caller must drop
// those bytes. The outermost value has depth 0 and only containers are checked: 256 arrays nested
// in one another pack, a 257th makes the whole value fail, and a number inside the 256th is still
// accepted.
bool put(std::vector<uint8_t>& out, const JsonValue& value, int depth) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::null: out.push_back(static_cast<uint8_t>(Kind::Null)); return true;
    case T::boolean:
      out.push_back(static_cast<uint8_t>(value.get<bool>() ? Kind::True : Kind::False));
      return true;
    case T::number_integer: {
      out.push_back(static_cast<uint8_t>(Kind::Integer));
      const auto n = value.get<int64_t>();
      // Zigzag: small magnitudes of either sign take few bytes.
      write_varint(out, (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63));
      return true;
    }
    case T::number_unsigned:
      out.push_back(static_cast<uint8_t>(Kind::Unsigned));
      write_varint(out, value.get<uint64_t>());
      return true;
    case T::number_float: {
      out.push_back(static_cast<uint8_t>(Kind::Float));
      const auto bits = std::bit_cast<uint64_t>(value.get<double>());
      // Lowest byte first, whatever the machine's byte order; the reader shifts them back the same
      // way.
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
      return true;
    }
    case T::string:
      out.push_back(static_cast<uint8_t>(Kind::String));
      put_text(out, value.get_ref<const std::string&>());
      return true;
    case T::array: {
      if (depth >= kMaxDepth) return false;
      out.push_back(static_cast<uint8_t>(Kind::Array));
      const auto& items = value.get_ref<const JsonValue::array_t&>();
      write_varint(out, items.size());
      for (const JsonValue& item : items)
        if (!put(out, item, depth + 1)) return false;
      return true;
    }
    case T::object: {
      if (depth >= kMaxDepth) return false;
      out.push_back(static_cast<uint8_t>(Kind::Object));
      const auto& members = value.get_ref<const JsonValue::object_t&>();
      write_varint(out, members.size());
      for (const auto& [key, member] : members) {
        put_text(out, key);
        if (!put(out, member, depth + 1)) return false;
      }
      return true;
    }
    case T::binary:
    case T::discarded: break;
  }
  return false;
}

// Reads what put() wrote; the bytes are the block's own, so a mismatch is a
// fault in this file.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  // Reads one value and leaves in_ at the byte after it. The recursion has no depth check and
  // relies on the limit in put(). A throw can leave `out` partly overwritten.
  void value_into(JsonValue& out) {
    switch (static_cast<Kind>(byte())) {
      case Kind::Null: out = nullptr; return;
      case Kind::False: out = false; return;
      case Kind::True: out = true; return;
      case Kind::Integer: {
        const uint64_t z = varint();
        // Undoes the zigzag: for 5, z >> 1 is 2 and the low bit gives a mask of all ones, which
        // turns 2 into -3; for 6 the mask is 0 and 3 is left.
        out = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
        return;
      }
      case Kind::Unsigned: out = varint(); return;
      case Kind::Float: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t{byte()} << (8 * i);
        out = std::bit_cast<double>(bits);
        return;
      }
      case Kind::String: {
        const std::string_view text = text_view();
        if (out.is_string()) out.get_ref<std::string&>().assign(text);
        else out = std::string(text);
        return;
      }
      case Kind::Array: {
        if (!out.is_array()) out = JsonValue::array();
        auto& items = out.get_ref<JsonValue::array_t&>();
        const uint64_t count = varint();
        // An item takes at least its kind byte, so a count above the bytes left cannot be true;
        // testing it first keeps resize() from allocating for it.
        if (count > in_.size()) throw std::logic_error("packed JSON: truncated");
        items.resize(count);
        for (JsonValue& item : items) value_into(item);
        return;
      }
      case Kind::Object: {
        if (!out.is_object()) out = JsonValue::object();
        auto& members = out.get_ref<JsonValue::object_t&>();
        const uint64_t count = varint();
        // Keys come in the map's order. Members under the same keys as the
        // packed ones are overwritten in place; from the first key that
        // differs, the rest of the map goes and the remaining keys, all
        // greater than those kept, are added at its end.
        auto it = members.begin();
        for (uint64_t i = 0; i < count; ++i) {
          const std::string_view key = text_view();
          if (it != members.end() && it->first == key) {
            value_into(it->second);
            ++it;
            continue;
          }
          // With a, b, d in `out` and a, c, d packed, a is overwritten; at c both b and d go, then
          // c and d are added. From then on `it` is the end and this erases nothing.
          it = members.erase(it, members.end());
          it = members.emplace_hint(it, std::string(key), nullptr);
          value_into(it->second);
          ++it;
        }
        members.erase(it, members.end());
        return;
      }
    }
    throw std::logic_error("packed JSON: unknown kind");
  }

 private:
  uint8_t byte() {
    if (in_.empty()) throw std::logic_error("packed JSON: truncated");
    const uint8_t b = in_.front();
    in_ = in_.subspan(1);
    return b;
  }
  uint64_t varint() {
    uint64_t value = 0;
    if (read_varint(in_, value) != VarintStatus::Ok)
      throw std::logic_error("packed JSON: bad length");
    return value;
  }
  // The view points into the packed bytes, so callers copy the text into `out`.
  std::string_view text_view() {
    const uint64_t size = varint();
    if (size > in_.size()) throw std::logic_error("packed JSON: truncated");
    const std::string_view text(reinterpret_cast<const char*>(in_.data()), size);
    in_ = in_.subspan(size);
    return text;
  }

  std::span<const uint8_t> in_;
};

}  // namespace

namespace {

struct PackScratch {
  std::vector<uint8_t> bytes;
};

}  // namespace

std::optional<PackedJson> PackedJson::pack(const JsonValue& value) {
  if (value.is_null()) return PackedJson();
  std::vector<uint8_t>& scratch = ThreadOwned<PackScratch>::get().bytes;
  PackedJson packed;
  scratch.clear();
  const bool packs = put(scratch, value, 0) &&
                     scratch.size() <= std::numeric_limits<uint32_t>::max();
  if (packs) {
    const auto size = static_cast<uint32_t>(scratch.size());
    uint8_t* to = packed.inline_;
    // 88 bytes stay inline, 89 go to the heap. size_ is set only after the allocation: if new
    // throws, `packed` still counts as null and its destructor frees nothing.
    if (size > kInlineBytes) to = packed.heap_ = new uint8_t[size];
    packed.size_ = size;
    std::memcpy(to, scratch.data(), size);
  }
  // A thread keeps a small buffer for the next value, not a large one.
  if (scratch.capacity() > 65536) std::vector<uint8_t>().swap(scratch);
  if (!packs) return std::nullopt;
  return packed;
}

// This object must hold no heap block when called, or that block would leak. size_ is set first
// because held_inline() reads it; `other` is left as null, so a heap block has one owner.
void PackedJson::take(PackedJson& other) noexcept {
  size_ = std::exchange(other.size_, 0);
  if (held_inline()) std::memcpy(inline_, other.inline_, size_);
  else heap_ = other.heap_;
}

void PackedJson::release() noexcept {
  if (!held_inline()) delete[] heap_;
  size_ = 0;
}

JsonValue PackedJson::unpack() const {
  JsonValue out;
  unpack_into(out);
  return out;
}

void PackedJson::unpack_into(JsonValue& out) const {
  if (size_ == 0) {
    out = nullptr;
    return;
  }
  Reader({data(), size_}).value_into(out);
}

}  // namespace qel
