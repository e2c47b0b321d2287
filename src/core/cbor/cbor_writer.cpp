#include "core/cbor/cbor_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

namespace qel {
namespace {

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

void CborWriter::grow(std::size_t n) {
  // The vector grows geometrically; the new bytes are zero-filled once and
  // then overwritten by the items, and finish() trims what is left over.
  constexpr std::size_t kMinimum = 64;
  const std::size_t done = written();
  const std::size_t needed = done + n;
  // Room the caller reserved is taken in one step, before the vector is
  // made to reallocate.
  const std::size_t target = needed <= out_.capacity()
                                 ? out_.capacity()
                                 : std::max({needed, 2 * out_.size(), kMinimum});
  out_.resize(target);
  next_ = out_.data() + done;
  limit_ = out_.data() + out_.size();
}

std::optional<CborWriter::ShortItems> CborWriter::short_text(std::string_view value) {
  std::vector<uint8_t> item;
  CborWriter(item).text(value);
  if (item.size() > ShortItems::kCapacity) return std::nullopt;
  ShortItems out;
  std::copy(item.begin(), item.end(), out.block.begin());
  out.size = item.size();
  return out;
}

void CborWriter::float64(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  if (auto half = narrow_exact(bits, 5, 10)) {
    uint8_t* at = claim(3);
    at[0] = kHalf;
    at[1] = static_cast<uint8_t>(*half >> 8);
    at[2] = static_cast<uint8_t>(*half);
    return;
  }
  if (auto single = narrow_exact(bits, 8, 23)) {
    uint8_t* at = claim(5);
    at[0] = kSingle;
    for (int i = 0; i < 4; ++i)
      at[1 + i] = static_cast<uint8_t>(*single >> (8 * (3 - i)));
    return;
  }
  uint8_t* at = claim(9);
  at[0] = kDouble;
  for (int i = 0; i < 8; ++i)
    at[1 + i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
}

void CborWriter::json(const JsonValue& root) {
  // Containers are walked with an explicit stack so that deeply nested input
  // cannot exhaust the call stack. The first levels live in a fixed array,
  // so the usual shallow value costs no allocation.
  struct Frame {
    const JsonValue* container = nullptr;
    JsonValue::const_iterator next;
  };
  constexpr std::size_t kInlineFrames = 16;
  std::array<Frame, kInlineFrames> shallow;
  std::vector<Frame> deep;
  std::size_t depth = 0;
  auto frame = [&](std::size_t i) -> Frame& {
    return i < kInlineFrames ? shallow[i] : deep[i - kInlineFrames];
  };
  auto push = [&](const JsonValue& v) {
    if (depth < kInlineFrames) {
      shallow[depth] = {&v, v.cbegin()};
    } else {
      deep.push_back({&v, v.cbegin()});
    }
    ++depth;
  };
  auto pop = [&] {
    --depth;
    if (depth >= kInlineFrames) deep.pop_back();
  };

  // Writes a scalar, or the head of a container and pushes it.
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
        if (!v.empty()) push(v);
        break;
      case T::object:
        map_header(v.size());
        if (!v.empty()) push(v);
        break;
    }
  };

  visit(root);
  while (depth > 0) {
    Frame& top = frame(depth - 1);
    if (top.next == top.container->cend()) {
      pop();
      continue;
    }
    const auto it = top.next++;
    // `top` may move once visit() pushes; nothing of it is used after.
    if (top.container->is_object()) text(it.key());
    visit(*it);
  }
}

}  // namespace qel
