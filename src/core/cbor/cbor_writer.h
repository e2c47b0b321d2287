#pragma once
// Appends CBOR data items (RFC 8949) to a caller-owned byte buffer.
//
// Every item uses its shortest form: integer arguments and lengths take the
// fewest bytes, floats the narrowest of half, single and double precision
// that converts back to the same 64 bits. Lengths are always definite; no
// tags and no simple values other than false, true and null are written.
// The writer never reorders anything: a caller that writes a map header
// writes its entries in the order it wants them (records use declaration
// order; free-form JSON objects come out in ascending byte order of the keys
// because JsonValue keeps them that way).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace qel {

class CborWriter {
 public:
  explicit CborWriter(std::vector<uint8_t>& out) : out_(out) {}

  void unsigned_int(uint64_t value) { head(kMajorUnsigned, value); }
  void signed_int(int64_t value) {
    if (value >= 0) {
      head(kMajorUnsigned, static_cast<uint64_t>(value));
    } else {
      // -1 - value, computed without overflow for INT64_MIN.
      head(kMajorNegative, ~static_cast<uint64_t>(value));
    }
  }
  void float64(double value);
  // A float32 is widened to 64 bits and then follows the float64 rule.
  void float32(float value) { float64(static_cast<double>(value)); }
  void boolean(bool value) { out_.push_back(value ? 0xf5 : 0xf4); }
  void null() { out_.push_back(0xf6); }
  void text(std::string_view value) {
    string_item(kMajorText, value.data(), value.size());
  }
  void bytes(std::span<const uint8_t> value) {
    string_item(kMajorBytes, value.data(), value.size());
  }
  void array_header(uint64_t count) { head(kMajorArray, count); }
  void map_header(uint64_t count) { head(kMajorMap, count); }
  // Free-form JSON: integers keep their kind (1 stays an integer, 1.0 stays
  // a float), objects are maps in the key order JsonValue holds them.
  void json(const JsonValue& value);

  std::vector<uint8_t>& buffer() { return out_; }

 private:
  static constexpr uint8_t kMajorUnsigned = 0;
  static constexpr uint8_t kMajorNegative = 1;
  static constexpr uint8_t kMajorBytes = 2;
  static constexpr uint8_t kMajorText = 3;
  static constexpr uint8_t kMajorArray = 4;
  static constexpr uint8_t kMajorMap = 5;

  static constexpr std::size_t kShortString = 24;  // lengths with a 1-byte head

  void append(const uint8_t* data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
  }

  // The head of an item: the major type in the top three bits, the argument
  // in the low five when below 24, else in the next 1, 2, 4 or 8 bytes
  // (additional information 24 to 27), most significant first.
  void head(uint8_t major, uint64_t argument) {
    const auto initial = static_cast<uint8_t>(major << 5);
    if (argument < 24) {
      out_.push_back(static_cast<uint8_t>(initial | argument));
      return;
    }
    const unsigned info = argument <= 0xff         ? 24
                          : argument <= 0xffff     ? 25
                          : argument <= 0xffffffff ? 26
                                                   : 27;
    const unsigned width = 1u << (info - 24);
    uint8_t buf[9];
    buf[0] = static_cast<uint8_t>(initial | info);
    for (unsigned i = 0; i < width; ++i)
      buf[1 + i] = static_cast<uint8_t>(argument >> (8 * (width - 1 - i)));
    append(buf, 1 + width);
  }

  // A text or byte string. Short ones (record keys, enumeration texts) are
  // assembled on the stack and appended in one step.
  void string_item(uint8_t major, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < kShortString) {
      uint8_t buf[1 + kShortString];
      buf[0] = static_cast<uint8_t>((major << 5) | size);
      if (size != 0) std::memcpy(buf + 1, bytes, size);
      append(buf, 1 + size);
      return;
    }
    head(major, size);
    append(bytes, size);
  }

  std::vector<uint8_t>& out_;
};

}  // namespace qel
