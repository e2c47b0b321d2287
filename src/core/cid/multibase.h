#pragma once
// The text encodings that content identifiers travel in: the multibase
// forms (one prefix character naming the base, then the encoded bytes) and
// bare base58btc for version-0 identifiers.
//
// Decoders are strict: a character outside the alphabet, padding, a length
// that no byte sequence encodes to, or non-zero unused trailing bits all make
// the text undecodable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// RFC 4648 base32, lower-case alphabet, no padding (no multibase prefix).
std::string base32_lower_encode(std::span<const uint8_t> data);
// The same written at `out`, which has room for base32_encoded_size(n)
// characters; returns the end of what was written.
char* base32_lower_encode_to(std::span<const uint8_t> data, char* out);
constexpr std::size_t base32_encoded_size(std::size_t bytes) { return (bytes * 8 + 4) / 5; }
// The bytes of lower-case base32 digits (no multibase prefix), decoded
// strictly into `out`, which needs room for digits.size() bytes; returns
// the number of bytes decoded. The rest of that room may be written over
// too.
std::optional<std::size_t> base32_lower_decode_to(std::string_view digits,
                                                  std::span<uint8_t> out);

// base58btc (the Bitcoin alphabet); leading zero bytes become '1'.
std::string base58btc_encode(std::span<const uint8_t> data);
std::optional<std::vector<uint8_t>> base58btc_decode(std::string_view text);

// Decodes a multibase text: its first character selects base32 ('b' lower,
// 'B' upper), base16 ('f' lower, 'F' upper), base64 ('m'), base64url ('u')
// or base58btc ('z'). Any other prefix, or a body that does not decode,
// gives nothing.
std::optional<std::vector<uint8_t>> multibase_decode(std::string_view text);
// The same decoded into `out`, which needs room for text.size() bytes (no
// multibase text decodes to more); returns the number of bytes decoded.
// The rest of that room may be written over too.
std::optional<std::size_t> multibase_decode_to(std::string_view text, std::span<uint8_t> out);

}  // namespace qel
