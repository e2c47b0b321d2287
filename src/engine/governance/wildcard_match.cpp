/*
 * Decides a match by one equality, prefix or suffix test, without backtracking.
 */
#include "engine/governance/wildcard_match.h"

namespace qel {

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept {
  if (pattern == "*" || pattern == text) return true;
  // back() and front() below need at least one character.
  if (pattern.empty()) return false;
  if (pattern.back() == '*') return text.starts_with(pattern.substr(0, pattern.size() - 1));
  if (pattern.front() == '*') return text.ends_with(pattern.substr(1));
  return false;
}

}  // namespace qel
