#include "core/cid/multibase.h"

#include <array>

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

// Decodes a power-of-two base with `bits` bits per symbol (4, 5 or 6) and no
// padding. A text of n symbols holds floor(n * bits / 8) bytes; the bits
// left over must be fewer than one symbol and all zero, which also rules out
// lengths that no byte sequence encodes to.
std::optional<std::vector<uint8_t>> decode_bits(std::string_view text,
                                                const ReverseTable& table,
                                                unsigned bits) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * bits / 8);
  uint32_t acc = 0;
  unsigned held = 0;
  for (char c : text) {
    const uint8_t digit = table[static_cast<uint8_t>(c)];
    if (digit == kNoSymbol) return std::nullopt;
    acc = (acc << bits) | digit;
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(acc >> held));
      acc &= (1u << held) - 1;
    }
  }
  if (held >= bits || acc != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base32_lower_encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  unsigned held = 0;
  for (uint8_t byte : data) {
    acc = (acc << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      out.push_back(kBase32Lower[(acc >> held) & 31]);
    }
    acc &= (1u << held) - 1;
  }
  if (held > 0) out.push_back(kBase32Lower[(acc << (5 - held)) & 31]);
  return out;
}

std::string base58btc_encode(std::span<const uint8_t> data) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<uint8_t> digits;
  digits.reserve((data.size() - zeros) * 137 / 100 + 1);
  for (std::size_t i = zeros; i < data.size(); ++i) {
    uint32_t carry = data[i];
    for (auto& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  out.reserve(zeros + digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out.push_back(kBase58[*it]);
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

std::optional<std::vector<uint8_t>> multibase_decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string_view body = text.substr(1);
  switch (text.front()) {
    case 'b': return decode_bits(body, kRevBase32Lower, 5);
    case 'B': return decode_bits(body, kRevBase32Upper, 5);
    case 'f': return decode_bits(body, kRevBase16Lower, 4);
    case 'F': return decode_bits(body, kRevBase16Upper, 4);
    case 'm': return decode_bits(body, kRevBase64, 6);
    case 'u': return decode_bits(body, kRevBase64Url, 6);
    case 'z': return base58btc_decode(body);
    default: return std::nullopt;
  }
}

}  // namespace qel
