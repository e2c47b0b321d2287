#include "core/cid/varint.h"

namespace qel {

void write_varint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

VarintStatus read_varint(std::span<const uint8_t>& in, uint64_t& value) {
  uint64_t result = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (i == in.size()) return VarintStatus::Truncated;
    const uint8_t byte = in[i];
    const uint64_t group = byte & 0x7f;
    // The tenth byte holds only bit 63; anything above would not fit.
    if (i == kMaxVarintBytes - 1 && group > 1) return VarintStatus::Invalid;
    result |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      // A final zero byte after others adds nothing: not the shortest form.
      if (byte == 0 && i > 0) return VarintStatus::Invalid;
      value = result;
      in = in.subspan(i + 1);
      return VarintStatus::Ok;
    }
  }
  return VarintStatus::Invalid;
}

}  // namespace qel
