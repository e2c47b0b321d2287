/*
 * Writes the key texts that identify records and, for sequence keys, reads the sn back.
 */
#include "core/store/store_keys.h"

#include <charconv>

#include "core/enums/agent_role_debug.h"

namespace qel {

std::string sequence_key(std::string_view text, uint64_t sn) {
  std::string key(text);
  key += ':';
  key += std::to_string(sn);
  return key;
}

std::optional<uint64_t> sequence_of(std::string_view key,
                                    std::string_view prefix) {
  // Must come before substr, which throws std::out_of_range for a prefix longer than the key.
  if (!key.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = key.substr(prefix.size());
  // Only the form sequence_key writes: digits, no sign, no leading zero.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
    return std::nullopt;
  uint64_t sn = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, sn);
  // A number past 64 bits sets ec; "5:7" parses as 5 but leaves stop at the colon, so both are
  // refused.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return sn;
}

// The timestamp holds no colon, so the first one ends it even when the id has more: (-5, "a:1")
// gives "-5:a:1".
std::string audit_key(int64_t timestamp, std::string_view audit_id) {
  std::string key = std::to_string(timestamp);
  key += ':';
  key += audit_id;
  return key;
}

std::string role_key(const AgentRole& role) {
  std::string key;
  DebugFormat<AgentRole>::append(key, role);
  return key;
}

StoreError audit_key_taken(std::string_view key) {
  std::string text = "audit entry ";
  text += key;
  text += " is already stored";
  return StoreError(std::move(text));
}

}  // namespace qel
