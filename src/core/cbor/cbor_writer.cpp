#include "core/cbor/cbor_writer.h"

#include <bit>
#include <optional>

namespace qel {
namespace {

constexpr uint8_t kMajorUnsigned = 0;
constexpr uint8_t kMajorNegative = 1;
constexpr uint8_t kMajorBytes = 2;
constexpr uint8_t kMajorText = 3;
constexpr uint8_t kMajorArray = 4;
constexpr uint8_t kMajorMap = 5;

constexpr uint8_t kFalse = 0xf4;
constexpr uint8_t kTrue = 0xf5;
constexpr uint8_t kNull = 0xf6;
constexpr uint8_t kHalf = 0xf9;
constexpr uint8_t kSingle = 0xfa;
constexpr uint8_t kDouble = 0xfb;

// The bits of `bits` (an IEEE 754 double) in a binary format with
// `exp_bits` exponent and `mant_bits` mantissa bits, if that format holds
// exactly the same value; a NaN fits when its payload survives truncation to
// the narrower mantissa and its quiet bit is set, which is what the usual
// narrowing conversion would give back.
std::optional<uint64_t> narrow_exact(uint64_t bits, int exp_bits,
                                     int mant_bits) {
  const uint64_t sign = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  const int drop = 52 - mant_bits;
  const uint64_t drop_mask = (uint64_t{1} << drop) - 1;
  const uint64_t sign_out = sign << (exp_bits + mant_bits);
  const uint64_t exp_all = (uint64_t{1} << exp_bits) - 1;

  if (biased == 0x7ff) {
    if (mant == 0) return sign_out | (exp_all << mant_bits);
    const bool quiet = (mant >> 51) & 1;
    if (!quiet || (mant & drop_mask) != 0) return std::nullopt;
    return sign_out | (exp_all << mant_bits) | (mant >> drop);
  }
  if (biased == 0) {
    // Zero fits everywhere; a double subnormal is far below the smallest
    // single or half subnormal.
    if (mant == 0) return sign_out;
    return std::nullopt;
  }

  const int bias = (1 << (exp_bits - 1)) - 1;
  const int emin = 1 - bias;
  const int e = biased - 1023;
  if (e > bias) return std::nullopt;
  if (e >= emin) {
    if ((mant & drop_mask) != 0) return std::nullopt;
    return sign_out | (static_cast<uint64_t>(e + bias) << mant_bits) |
           (mant >> drop);
  }
  // Subnormal in the narrow format: the value is a multiple of
  // 2^(emin - mant_bits), so that many low significand bits must be zero.
  const uint64_t sig = mant | (uint64_t{1} << 52);
  const int shift = (emin - mant_bits) - (e - 52);
  if (shift > 52) return std::nullopt;
  if ((sig & ((uint64_t{1} << shift) - 1)) != 0) return std::nullopt;
  return sign_out | (sig >> shift);
}

}  // namespace

void CborWriter::head(uint8_t major, uint64_t argument) {
  const auto initial = static_cast<uint8_t>(major << 5);
  if (argument < 24) {
    out_.push_back(static_cast<uint8_t>(initial | argument));
    return;
  }
  uint8_t buf[9];
  int width;
  if (argument <= 0xff) {
    buf[0] = initial | 24;
    width = 1;
  } else if (argument <= 0xffff) {
    buf[0] = initial | 25;
    width = 2;
  } else if (argument <= 0xffffffff) {
    buf[0] = initial | 26;
    width = 4;
  } else {
    buf[0] = initial | 27;
    width = 8;
  }
  for (int i = 0; i < width; ++i)
    buf[1 + i] = static_cast<uint8_t>(argument >> (8 * (width - 1 - i)));
  out_.insert(out_.end(), buf, buf + 1 + width);
}

void CborWriter::unsigned_int(uint64_t value) { head(kMajorUnsigned, value); }

void CborWriter::signed_int(int64_t value) {
  if (value >= 0) {
    head(kMajorUnsigned, static_cast<uint64_t>(value));
  } else {
    // -1 - value, computed without overflow for INT64_MIN.
    head(kMajorNegative, ~static_cast<uint64_t>(value));
  }
}

void CborWriter::float64(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  if (auto half = narrow_exact(bits, 5, 10)) {
    out_.insert(out_.end(), {kHalf, static_cast<uint8_t>(*half >> 8),
                             static_cast<uint8_t>(*half)});
    return;
  }
  if (auto single = narrow_exact(bits, 8, 23)) {
    out_.insert(out_.end(),
                {kSingle, static_cast<uint8_t>(*single >> 24),
                 static_cast<uint8_t>(*single >> 16),
                 static_cast<uint8_t>(*single >> 8),
                 static_cast<uint8_t>(*single)});
    return;
  }
  uint8_t buf[9];
  buf[0] = kDouble;
  for (int i = 0; i < 8; ++i)
    buf[1 + i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
  out_.insert(out_.end(), buf, buf + 9);
}

void CborWriter::boolean(bool value) { out_.push_back(value ? kTrue : kFalse); }

void CborWriter::null() { out_.push_back(kNull); }

void CborWriter::text(std::string_view value) {
  head(kMajorText, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void CborWriter::bytes(std::span<const uint8_t> value) {
  head(kMajorBytes, value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void CborWriter::array_header(uint64_t count) { head(kMajorArray, count); }

void CborWriter::map_header(uint64_t count) { head(kMajorMap, count); }

void CborWriter::json(const JsonValue& root) {
  // Containers are walked with an explicit stack so that deeply nested input
  // cannot exhaust the call stack.
  struct Frame {
    const JsonValue* container;
    JsonValue::const_iterator next;
  };
  std::vector<Frame> stack;

  // Writes a scalar, or the header of a container and pushes it; returns
  // nothing, the loop below drains the stack.
  auto visit = [&](const JsonValue& v) {
    using T = JsonValue::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
        null();
        break;
      case T::boolean:
        boolean(v.get<bool>());
        break;
      case T::number_unsigned:
        unsigned_int(v.get<uint64_t>());
        break;
      case T::number_integer:
        signed_int(v.get<int64_t>());
        break;
      case T::number_float:
        float64(v.get<double>());
        break;
      case T::string:
        text(v.get_ref<const std::string&>());
        break;
      case T::binary: {
        const auto& b = v.get_binary();
        bytes(std::span<const uint8_t>(b.data(), b.size()));
        break;
      }
      case T::array:
        array_header(v.size());
        if (!v.empty()) stack.push_back({&v, v.cbegin()});
        break;
      case T::object:
        map_header(v.size());
        if (!v.empty()) stack.push_back({&v, v.cbegin()});
        break;
    }
  };

  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      stack.pop_back();
      continue;
    }
    auto it = top.next++;
    // `top` may dangle once visit() pushes; take what we need first.
    if (top.container->is_object()) text(it.key());
    visit(*it);
  }
}

}  // namespace qel
