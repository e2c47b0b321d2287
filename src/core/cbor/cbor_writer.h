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
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace qel {

class CborWriter {
 public:
  explicit CborWriter(std::vector<uint8_t>& out) : out_(out) {}

  void unsigned_int(uint64_t value);
  void signed_int(int64_t value);
  void float64(double value);
  // A float32 is widened to 64 bits and then follows the float64 rule.
  void float32(float value) { float64(static_cast<double>(value)); }
  void boolean(bool value);
  void null();
  void text(std::string_view value);
  void bytes(std::span<const uint8_t> value);
  void array_header(uint64_t count);
  void map_header(uint64_t count);
  // Free-form JSON: integers keep their kind (1 stays an integer, 1.0 stays
  // a float), objects are maps in the key order JsonValue holds them.
  void json(const JsonValue& value);

  std::vector<uint8_t>& buffer() { return out_; }

 private:
  void head(uint8_t major, uint64_t argument);

  std::vector<uint8_t>& out_;
};

}  // namespace qel
