#include "core/kernel/kernel_ids.h"

#include <string_view>

namespace qel {
namespace {

std::string padded(std::string_view prefix, uint64_t number, size_t width) {
  std::string digits = std::to_string(number);
  std::string out(prefix);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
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
