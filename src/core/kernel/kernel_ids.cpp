#include "core/kernel/kernel_ids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace qel {
namespace {

std::string padded(std::string_view prefix, uint64_t number, size_t width) {
  std::array<char, 20> digits{};  // a uint64_t takes at most 20
  const std::size_t count = static_cast<std::size_t>(
      std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr - digits.data());
  std::string out;
  out.reserve(prefix.size() + std::max(count, width));
  out += prefix;
  if (count < width) out.append(width - count, '0');
  out.append(digits.data(), count);
  return out;
}

}  // namespace

std::string format_pid(uint64_t number) { return padded("pid:", number, 6); }

std::string format_audit_id(uint64_t number) {
  return padded("audit:", number, 8);
}

std::string format_port_id(uint64_t number) {
  return padded("port:", number, 6);
}

}  // namespace qel
