#include "engine/governance/held_tokens.h"

#include <string>

#include "core/sync/make_room.h"

namespace qel {

void HeldTokens::make_room_for_token(const CapabilityToken& token) {
  std::size_t resource_bytes = 0;
  for (const std::string& pattern : token.resources) resource_bytes += pattern.size();
  std::size_t action_bytes = 0;
  for (const std::string& pattern : token.actions) action_bytes += pattern.size();
  make_room_for(entries_, 1);
  resources_.make_room(token.resources.size(), resource_bytes);
  actions_.make_room(token.actions.size(), action_bytes);
  make_room_for(action_owner_, token.actions.size());
}

void HeldTokens::add(const CapabilityToken& token) {
  Entry entry;
  entry.expires_at = token.expires_at;
  entry.first_resource = resources_.size();
  entry.resources = token.resources.size();
  entry.usable = !token.revoked;
  for (const std::string& pattern : token.resources) resources_.add(pattern);
  entries_.push_back(entry);
  // Each action pattern goes in with its owner: should either fail, neither
  // stays, so the two stay in step.
  for (const std::string& pattern : token.actions) {
    action_owner_.push_back(entries_.size() - 1);
    try {
      actions_.add(pattern);
    } catch (...) {
      action_owner_.pop_back();
      throw;
    }
  }
}

bool HeldTokens::any_covers(std::string_view action, std::string_view resource,
                            std::int64_t now) const {
  for (std::size_t a = actions_.find(0, action); a < actions_.size();
       a = actions_.find(a + 1, action)) {
    const Entry& entry = entries_[action_owner_[a]];
    if (entry.usable && now <= entry.expires_at &&
        resources_.any_match(entry.first_resource, entry.resources, resource))
      return true;
  }
  return false;
}

}  // namespace qel
