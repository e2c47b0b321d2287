#include "core/cid/multibase.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qel {
namespace {

constexpr std::string_view kBase32Lower = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::string_view kBase32Upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase16Lower = "0123456789abcdef";
constexpr std::string_view kBase16Upper = "0123456789ABCDEF";
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase58 =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr uint8_t kNoSymbol = 0xff;

// Reverse lookup table of an alphabet: byte -> digit value or kNoSymbol.
using ReverseTable = std::array<uint8_t, 256>;

constexpr ReverseTable reverse_of(std::string_view alphabet) {
  ReverseTable table{};
  for (auto& entry : table) entry = kNoSymbol;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr ReverseTable kRevBase32Lower = reverse_of(kBase32Lower);
constexpr ReverseTable kRevBase32Upper = reverse_of(kBase32Upper);
constexpr ReverseTable kRevBase16Lower = reverse_of(kBase16Lower);
constexpr ReverseTable kRevBase16Upper = reverse_of(kBase16Upper);
constexpr ReverseTable kRevBase64 = reverse_of(kBase64);
constexpr ReverseTable kRevBase64Url = reverse_of(kBase64Url);
constexpr ReverseTable kRevBase58 = reverse_of(kBase58);

#if defined(__x86_64__)

// Whether the processor (and the system, which must save its registers)
// has AVX2, for the lower-case base32 decoder below.
bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = detect_avx2();

// 32 lower-case base32 symbols, decoded to 20 bytes: the low 10 bytes of
// each 16-byte half of `bytes`. Each symbol is taken for a letter and for a
// digit at once, and its value is the one whose range it falls in; pairs
// of 5-bit values are then joined into 10 bits, pairs of those into 20,
// and pairs of those into the 40 bits of each group of 8 symbols, whose 5
// bytes are picked out most significant first.
struct Base32Block {
  __m256i bytes;
  bool valid;
};

[[gnu::target("avx2"), gnu::always_inline]] inline Base32Block decode_base32_lower_block(
    __m256i text) {
  const __m256i letter = _mm256_sub_epi8(text, _mm256_set1_epi8('a'));
  const __m256i digit = _mm256_sub_epi8(text, _mm256_set1_epi8('2'));
  const __m256i is_letter =
      _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(25)), letter);
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(5)), digit);
  const bool valid = _mm256_movemask_epi8(_mm256_or_si256(is_letter, is_digit)) == -1;
  const __m256i values =
      _mm256_blendv_epi8(_mm256_add_epi8(digit, _mm256_set1_epi8(26)), letter, is_letter);
  // 32 * first + second, then 1024 * first + second, then the 20 bits of
  // the first four symbols of each group above those of the last four.
  const __m256i tens = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0120));
  const __m256i twenties = _mm256_madd_epi16(tens, _mm256_set1_epi32(0x00010400));
  const __m256i groups = _mm256_or_si256(
      _mm256_and_si256(_mm256_slli_epi64(twenties, 20), _mm256_set1_epi64x(0xffffffffff)),
      _mm256_srli_epi64(twenties, 32));
  const __m256i bytes = _mm256_shuffle_epi8(
      groups, _mm256_setr_epi8(4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1,  //
                               4, 3, 2, 1, 0, 12, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1));
  return {bytes, valid};
}

// Writes the 20 bytes of a block, and 6 more after them.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_base32_block(__m256i bytes,
                                                                            uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 10), _mm256_extracti128_si256(bytes, 1));
}

// Decodes lower-case base32 of at least 32 symbols, as decode_bits does,
// a block of 32 symbols at a time. The symbols after the last whole block
// are decoded as a block of their own, the rest of it the symbol of value
// zero, so that the bits left over and the padding fill its byte after the
// last: that byte is zero exactly when the bits left over are. A block
// writes past its bytes: 6 bytes after a whole one and up to 8 after the
// last, all within the text's size in bytes.
[[gnu::target("avx2")]] std::optional<std::size_t> decode_base32_lower_avx2(std::string_view text,
                                                                          uint8_t* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t size = text.size();
  uint8_t window[64];  // the last 32 symbols, then padding
  uint8_t last[32];
  uint8_t* to = out;
  for (std::size_t at = 0;; at += 32, to += 20) {
    const std::size_t rest = size - at;
    const uint8_t* from = in + at;
    if (rest < 32) {
      if (rest == 0) return static_cast<std::size_t>(to - out);
      if (rest * 5 % 8 >= 5) return std::nullopt;  // no byte sequence encodes to this length
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(window),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + size - 32)));
      std::memset(window + 32, 'a', 32);
      from = window + 32 - rest;
    }
    const Base32Block block =
        decode_base32_lower_block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    if (!block.valid) return std::nullopt;
    if (rest >= 32) {
      store_base32_block(block.bytes, to);
      continue;
    }
    const std::size_t bytes = rest * 5 / 8;
    store_base32_block(block.bytes, last);
    if (last[bytes] != 0) return std::nullopt;
    // At least 12 bytes of room follow `to`: the text's 32 symbols or more
    // decode to at most 5/8 of its size.
    if (bytes > 8)
      store_base32_block(block.bytes, to);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(block.bytes));
    return static_cast<std::size_t>(to - out) + bytes;
  }
}

#endif

// Decodes a power-of-two base with `bits` bits per symbol (4, 5 or 6) and no
// padding into `out`, which has room for text.size() bytes; returns the
// number of bytes. A text of n symbols holds floor(n * bits / 8) bytes; the
// bits left over must be fewer than one symbol and all zero, which also
// rules out lengths that no byte sequence encodes to.
std::optional<std::size_t> decode_bits(std::string_view text, const ReverseTable& table,
                                       unsigned bits, uint8_t* out) {
  std::size_t n = 0;
  std::size_t at = 0;
  // base32 in whole groups: 8 symbols are 40 bits are 5 bytes. Digits are
  // below 64, so a kNoSymbol anywhere in the group shows in the OR of all.
  // The eight lookups of a group do not wait on each other.
  if (bits == 5) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    for (; text.size() - at >= 8; at += 8, n += 5) {
      const uint8_t* g = in + at;
      const uint64_t d0 = table[g[0]], d1 = table[g[1]], d2 = table[g[2]], d3 = table[g[3]];
      const uint64_t d4 = table[g[4]], d5 = table[g[5]], d6 = table[g[6]], d7 = table[g[7]];
      if ((d0 | d1 | d2 | d3 | d4 | d5 | d6 | d7) & 0x80) return std::nullopt;
      const uint64_t group = d0 << 35 | d1 << 30 | d2 << 25 | d3 << 20 | d4 << 15 | d5 << 10 |
                             d6 << 5 | d7;
      out[n] = static_cast<uint8_t>(group >> 32);
      out[n + 1] = static_cast<uint8_t>(group >> 24);
      out[n + 2] = static_cast<uint8_t>(group >> 16);
      out[n + 3] = static_cast<uint8_t>(group >> 8);
      out[n + 4] = static_cast<uint8_t>(group);
    }
  }
  uint32_t acc = 0;
  unsigned held = 0;
  for (char c : text.substr(at)) {
    const uint8_t digit = table[static_cast<uint8_t>(c)];
    if (digit == kNoSymbol) return std::nullopt;
    acc = (acc << bits) | digit;
    held += bits;
    if (held >= 8) {
      held -= 8;
      out[n++] = static_cast<uint8_t>(acc >> held);
      acc &= (1u << held) - 1;
    }
  }
  if (held >= bits || acc != 0) return std::nullopt;
  return n;
}

}  // namespace

char* base32_lower_encode_to(std::span<const uint8_t> data, char* out) {
  const uint8_t* in = data.data();
  std::size_t left = data.size();
  // Whole groups: 5 bytes are 40 bits are 8 symbols.
  for (; left >= 5; left -= 5, in += 5, out += 8) {
    const uint64_t group = uint64_t{in[0]} << 32 | uint64_t{in[1]} << 24 |
                           uint64_t{in[2]} << 16 | uint64_t{in[3]} << 8 | in[4];
    out[0] = kBase32Lower[(group >> 35) & 31];
    out[1] = kBase32Lower[(group >> 30) & 31];
    out[2] = kBase32Lower[(group >> 25) & 31];
    out[3] = kBase32Lower[(group >> 20) & 31];
    out[4] = kBase32Lower[(group >> 15) & 31];
    out[5] = kBase32Lower[(group >> 10) & 31];
    out[6] = kBase32Lower[(group >> 5) & 31];
    out[7] = kBase32Lower[group & 31];
  }
  // The last 1 to 4 bytes: their bits, then zero bits to fill the last symbol.
  uint32_t acc = 0;
  unsigned held = 0;
  for (; left > 0; --left, ++in) {
    acc = (acc << 8) | *in;
    held += 8;
    while (held >= 5) {
      held -= 5;
      *out++ = kBase32Lower[(acc >> held) & 31];
    }
    acc &= (1u << held) - 1;
  }
  if (held > 0) *out++ = kBase32Lower[(acc << (5 - held)) & 31];
  return out;
}

std::optional<std::size_t> base32_lower_decode_to(std::string_view digits,
                                                  std::span<uint8_t> out) {
  if (out.size() < digits.size()) return std::nullopt;
#if defined(__x86_64__)
  if (kHasAvx2 && digits.size() >= 32) return decode_base32_lower_avx2(digits, out.data());
#endif
  return decode_bits(digits, kRevBase32Lower, 5, out.data());
}

std::string base32_lower_encode(std::span<const uint8_t> data) {
  std::string out(base32_encoded_size(data.size()), '\0');
  base32_lower_encode_to(data, out.data());
  return out;
}

std::string base58btc_encode(std::span<const uint8_t> data) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  const std::span<const uint8_t> value = data.subspan(zeros);
  // The number in limbs of base 58^5, least significant first; each step
  // feeds up to 3 bytes, so limb * 2^24 + carry stays within 64 bits. A limb
  // holds over 29 bits, so 8n/29 + 1 limbs hold any n bytes.
  constexpr uint64_t kLimbBase = 58ull * 58 * 58 * 58 * 58;
  constexpr std::size_t kStackBytes = 128;
  const std::size_t max_limbs = value.size() * 8 / 29 + 2;
  std::array<uint32_t, kStackBytes * 8 / 29 + 2> stack_limbs;
  std::vector<uint32_t> heap_limbs;
  uint32_t* limbs = stack_limbs.data();
  if (max_limbs > stack_limbs.size()) {
    heap_limbs.resize(max_limbs);
    limbs = heap_limbs.data();
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t take = std::min<std::size_t>(3, value.size() - i);
    uint64_t carry = 0;
    for (std::size_t k = 0; k < take; ++k) carry = carry << 8 | value[i + k];
    i += take;
    const unsigned shift = static_cast<unsigned>(8 * take);
    for (std::size_t l = 0; l < used; ++l) {
      carry += uint64_t{limbs[l]} << shift;
      limbs[l] = static_cast<uint32_t>(carry % kLimbBase);
      carry /= kLimbBase;
    }
    while (carry > 0) {
      limbs[used++] = static_cast<uint32_t>(carry % kLimbBase);
      carry /= kLimbBase;
    }
  }
  // Leading zero bytes as '1's, the top limb without its leading zero
  // digits, then 5 digits for every lower limb.
  std::string out(zeros + 5 * used, '1');
  char* at = out.data() + zeros;
  if (used > 0) {
    char top[5];
    std::size_t n = 0;
    for (uint32_t v = limbs[used - 1]; v > 0; v /= 58) top[n++] = kBase58[v % 58];
    while (n > 0) *at++ = top[--n];
    for (std::size_t l = used - 1; l-- > 0; at += 5) {
      uint32_t v = limbs[l];
      for (int d = 4; d >= 0; --d) {
        at[d] = kBase58[v % 58];
        v /= 58;
      }
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

std::optional<std::vector<uint8_t>> base58btc_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first; log(58)/log(256) < 0.74.
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() - ones) * 74 / 100 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    const uint8_t digit = kRevBase58[static_cast<uint8_t>(text[i])];
    if (digit == kNoSymbol) return std::nullopt;
    uint32_t carry = digit;
    for (auto& b : bytes) {
      carry += static_cast<uint32_t>(b) * 58;
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<uint8_t> out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::optional<std::size_t> multibase_decode_to(std::string_view text, std::span<uint8_t> out) {
  if (text.empty() || out.size() < text.size()) return std::nullopt;
  const std::string_view body = text.substr(1);
  switch (text.front()) {
    case 'b': return base32_lower_decode_to(body, out);
    case 'B': return decode_bits(body, kRevBase32Upper, 5, out.data());
    case 'f': return decode_bits(body, kRevBase16Lower, 4, out.data());
    case 'F': return decode_bits(body, kRevBase16Upper, 4, out.data());
    case 'm': return decode_bits(body, kRevBase64, 6, out.data());
    case 'u': return decode_bits(body, kRevBase64Url, 6, out.data());
    case 'z': {
      const auto bytes = base58btc_decode(body);
      if (!bytes) return std::nullopt;
      std::copy(bytes->begin(), bytes->end(), out.begin());
      return bytes->size();
    }
    default: return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> multibase_decode(std::string_view text) {
  std::vector<uint8_t> out(text.size());
  const auto n = multibase_decode_to(text, out);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

}  // namespace qel
