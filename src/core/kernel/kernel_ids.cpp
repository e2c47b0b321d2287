#include "core/kernel/kernel_ids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace qel {
namespace {

void write_padded(std::string_view prefix, uint64_t number, size_t width, std::string& out) {
  std::array<char, 20> digits{};  // a uint64_t takes at most 20
  const std::size_t count = static_cast<std::size_t>(
      std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr - digits.data());
  out.clear();
  out.reserve(prefix.size() + std::max(count, width));
  out += prefix;
  if (count < width) out.append(width - count, '0');
  out.append(digits.data(), count);
}

std::string padded(std::string_view prefix, uint64_t number, size_t width) {
  std::string out;
  write_padded(prefix, number, width, out);
  return out;
}

}  // namespace

std::string format_pid(uint64_t number) { return padded("pid:", number, 6); }

std::string format_audit_id(uint64_t number) {
  return padded("audit:", number, 8);
}

void write_audit_id(uint64_t number, std::string& out) { write_padded("audit:", number, 8, out); }

std::string format_port_id(uint64_t number) {
  return padded("port:", number, 6);
}

}  // namespace qel
