#include "engine/governance/held_tokens.h"

#include <string>

namespace qel {

void HeldTokens::add(const CapabilityToken& token) {
  Entry entry;
  entry.expires_at = token.expires_at;
  entry.first_pattern = patterns_.size();
  entry.actions = static_cast<std::uint32_t>(token.actions.size());
  entry.resources = static_cast<std::uint32_t>(token.resources.size());
  entry.usable = !token.revoked;
  for (const std::string& pattern : token.actions) patterns_.add(pattern);
  for (const std::string& pattern : token.resources) patterns_.add(pattern);
  entries_.push_back(entry);
}

bool HeldTokens::any_covers(std::string_view action, std::string_view resource,
                            std::int64_t now) const {
  for (const Entry& entry : entries_) {
    if (!entry.usable || now > entry.expires_at) continue;
    if (patterns_.any_match(entry.first_pattern, entry.actions, action) &&
        patterns_.any_match(entry.first_pattern + entry.actions, entry.resources, resource))
      return true;
  }
  return false;
}

}  // namespace qel
