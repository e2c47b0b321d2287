#pragma once
// Whether a byte string is exactly one CBOR data item of the kinds a record
// encoding may hold: definite lengths only, arguments in their shortest
// form, no tags, and no simple values other than false, true, null and the
// three float widths.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::fuzz {

inline bool cbor_well_formed(std::span<const uint8_t> bytes) {
  std::size_t pos = 0;
  const auto left = [&] { return bytes.size() - pos; };

  // Items still to read; never more than the bytes left (each item takes at
  // least one byte), so the count cannot overflow.
  uint64_t pending = 1;
  while (pending > 0) {
    if (left() == 0) return false;
    --pending;
    const uint8_t initial = bytes[pos++];
    const unsigned major = initial >> 5;
    const unsigned info = initial & 0x1f;

    if (major == 7) {
      std::size_t width = 0;
      switch (initial) {
        case 0xf4: case 0xf5: case 0xf6: break;
        case 0xf9: width = 2; break;
        case 0xfa: width = 4; break;
        case 0xfb: width = 8; break;
        default: return false;
      }
      if (left() < width) return false;
      pos += width;
      continue;
    }
    if (major == 6) return false;  // no tags

    uint64_t argument = info;
    if (info >= 24) {
      if (info > 27) return false;  // reserved or indefinite length
      const std::size_t width = std::size_t{1} << (info - 24);
      if (left() < width) return false;
      argument = 0;
      for (std::size_t i = 0; i < width; ++i) argument = (argument << 8) | bytes[pos++];
      const uint64_t floor = info == 24 ? 24 : uint64_t{1} << (8 * width / 2);
      if (argument < floor) return false;  // a shorter head would hold it
    }

    switch (major) {
      case 0:
      case 1:
        break;
      case 2:
      case 3:
        if (argument > left()) return false;
        pos += static_cast<std::size_t>(argument);
        break;
      case 4:
        if (argument > left()) return false;
        pending += argument;
        break;
      case 5:
        if (argument > left() / 2) return false;
        pending += 2 * argument;
        break;
    }
    if (pending > left()) return false;
  }
  return pos == bytes.size();
}

}  // namespace qel::fuzz
