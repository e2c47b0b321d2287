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
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace qel {

class CborWriter {
 public:
  // Appends to `out` after what it already holds. While the writer works,
  // `out` may hold unused bytes at its end (the writer grows it ahead of the
  // items to write them with plain stores); they are dropped by finish() and
  // by the destructor, so read `out` only after either.
  explicit CborWriter(std::vector<uint8_t>& out)
      : out_(out), next_(out.data() + out.size()), limit_(next_) {}

  // Writes from the start of `scratch`, whose bytes serve as room, and
  // leaves the buffer at its size, grown if need be (the bytes past the
  // items are stale): a scratch buffer reused from call to call is not
  // zero-filled again. Read the items through written_bytes().
  struct Scratch {};
  CborWriter(std::vector<uint8_t>& scratch, Scratch)
      : out_(scratch),
        next_(scratch.data()),
        limit_(scratch.data() + scratch.size()),
        trim_on_exit_(false) {}

  ~CborWriter() {
    if (trim_on_exit_) finish();
  }
  CborWriter(const CborWriter&) = delete;
  CborWriter& operator=(const CborWriter&) = delete;

  // Every byte written so far: in appending mode, those `out` held before
  // too.
  std::span<const uint8_t> written_bytes() const { return {out_.data(), written()}; }

  // Trims `out` to exactly the bytes written. Writing may go on afterwards.
  void finish() {
    out_.resize(written());
    next_ = out_.data() + out_.size();
    limit_ = next_;
  }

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
  void boolean(bool value) { *claim(1) = value ? 0xf5 : 0xf4; }
  void null() { *claim(1) = 0xf6; }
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

  // A short run of bytes that already form complete CBOR items (a record's
  // field key, say), kept in a fixed block so that writing it is one copy of
  // a constant size. Only the first `size` bytes belong to the items.
  struct ShortItems {
    static constexpr std::size_t kCapacity = 32;
    std::array<uint8_t, kCapacity> block{};
    std::size_t size = 0;
  };
  // Encodes `value` as a text item into a ShortItems, unless its item would
  // not fit.
  static std::optional<ShortItems> short_text(std::string_view value);
  // Appends the items of `items` as they are.
  [[gnu::always_inline]] void raw(const ShortItems& items) {
    // The whole block is stored, then the position moves on by the items'
    // size only: the bytes past them are spare room that the next item or
    // finish() takes care of.
    if (static_cast<std::size_t>(limit_ - next_) < ShortItems::kCapacity)
      grow(ShortItems::kCapacity);
    std::memcpy(next_, items.block.data(), ShortItems::kCapacity);
    next_ += items.size;
  }

 private:
  static constexpr uint8_t kMajorUnsigned = 0;
  static constexpr uint8_t kMajorNegative = 1;
  static constexpr uint8_t kMajorBytes = 2;
  static constexpr uint8_t kMajorText = 3;
  static constexpr uint8_t kMajorArray = 4;
  static constexpr uint8_t kMajorMap = 5;

  // The next n bytes of the output, to be stored by the caller.
  [[gnu::always_inline]] uint8_t* claim(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - next_) < n) grow(n);
    uint8_t* at = next_;
    next_ += n;
    return at;
  }
  std::size_t written() const { return static_cast<std::size_t>(next_ - out_.data()); }
  // Makes room for at least n more bytes (into the vector's existing
  // capacity first, else doubling).
  void grow(std::size_t n);

  // The head of an item: the major type in the top three bits, the argument
  // in the low five when below 24, else in the next 1, 2, 4 or 8 bytes
  // (additional information 24 to 27), most significant first.
  [[gnu::always_inline]] void head(uint8_t major, uint64_t argument) {
    if (argument < 24) {
      *claim(1) = static_cast<uint8_t>((major << 5) | argument);
      return;
    }
    long_head(major, argument);
  }
  // A head whose argument needs bytes of its own.
  void long_head(uint8_t major, uint64_t argument) {
    const auto initial = static_cast<uint8_t>(major << 5);
    const unsigned info = argument <= 0xff         ? 24
                          : argument <= 0xffff     ? 25
                          : argument <= 0xffffffff ? 26
                                                   : 27;
    const unsigned width = 1u << (info - 24);
    uint8_t* at = claim(1 + width);
    at[0] = static_cast<uint8_t>(initial | info);
    for (unsigned i = 0; i < width; ++i)
      at[1 + i] = static_cast<uint8_t>(argument >> (8 * (width - 1 - i)));
  }

  // A text or byte string: its head, then its bytes.
  void string_item(uint8_t major, const void* data, std::size_t size) {
    head(major, size);
    copy_bytes(claim(size), static_cast<const uint8_t*>(data), size);
  }

  // memcpy for the short strings records are mostly made of: up to 16
  // bytes go as two fixed-size copies that may overlap in the middle (both
  // inside the n bytes), which spares a library call per string.
  static void copy_bytes(uint8_t* to, const uint8_t* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  // The writer works through two pointers into `out_`, so that the hot
  // paths touch no vector internals: the next byte to store and the end of
  // the room `out_` holds. Both are renewed whenever `out_` is resized.
  std::vector<uint8_t>& out_;
  uint8_t* next_;
  uint8_t* limit_;
  bool trim_on_exit_ = true;
};

}  // namespace qel
