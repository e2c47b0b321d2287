/*
 * Turns counters into prefixed decimal text. One routine does the padding, and the functions
 * around it choose the prefix, the minimum width and whether the result is a new string or
 * overwrites the caller's.
 */
#include "core/kernel/kernel_ids.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace qel {
namespace {

void write_padded(std::string_view prefix, uint64_t number, size_t width, std::string& out) {
  // The whole text is made on the stack and copied over once.
  std::array<char, 64> text{};
  std::array<char, 20> digits{};  // a uint64_t takes at most 20
  const std::size_t count = static_cast<std::size_t>(
      std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr - digits.data());
  // The guard keeps the unsigned subtraction from wrapping: 42 at width 6 gets four zeros, 1234567
  // gets none.
  const std::size_t zeros = count < width ? width - count : 0;
  // Text too long for the stack buffer is built in the string itself, so no prefix or width can
  // overrun the array.
  if (prefix.size() + zeros + count > text.size()) {
    out.assign(prefix);
    out.append(zeros, '0');
    out.append(digits.data(), count);
    return;
  }
  char* at = std::copy(prefix.begin(), prefix.end(), text.data());
  at = std::fill_n(at, zeros, '0');
  at = std::copy_n(digits.data(), count, at);
  out.assign(text.data(), static_cast<std::size_t>(at - text.data()));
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
