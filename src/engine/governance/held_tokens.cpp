/*
 * Answers whether one of a subject's tokens covers an action on a resource, reading flat lists
 * instead of the tokens. Adding takes two steps: prepare_add makes the room, then commit copies
 * the token's patterns into it. The check scans the action patterns of all tokens as one run, and
 * action_owner_ leads from a hit back to the entry that holds expiry and resource range.
 */
#include "engine/governance/held_tokens.h"

#include <cassert>
#include <string>

#include "core/sync/make_room.h"

namespace qel {

HeldTokens::PreparedAdd HeldTokens::prepare_add(const CapabilityToken& token) {
  std::size_t resource_bytes = 0;
  for (const std::string& pattern : token.resources) resource_bytes += pattern.size();
  std::size_t action_bytes = 0;
  for (const std::string& pattern : token.actions) action_bytes += pattern.size();
  make_room_for(entries_, 1);
  make_room_for(resources_, token.resources.size(), resource_bytes);
  make_room_for(actions_, token.actions.size(), action_bytes);
  make_room_for(action_owner_, token.actions.size());
  return PreparedAdd(token.actions.size(), token.resources.size());
}

void HeldTokens::commit(PreparedAdd&& prepared, const CapabilityToken& token) noexcept {
  assert(prepared.actions_ == token.actions.size() &&
         prepared.resources_ == token.resources.size());
  (void)prepared;
  Entry entry;
  entry.expires_at = token.expires_at;
  // The start must be read before the patterns are added: with 5 stored, a token with 2 resources
  // gets positions 5 and 6.
  entry.first_resource = resources_.size();
  entry.resources = token.resources.size();
  entry.usable = !token.revoked;
  for (const std::string& pattern : token.resources) resources_.add(pattern);
  entries_.push_back(entry);
  for (const std::string& pattern : token.actions) {
    // The entry is already appended, so its position is the size minus one. One owner per action
    // pattern keeps both lists aligned.
    action_owner_.push_back(entries_.size() - 1);
    actions_.add(pattern);
  }
}

bool HeldTokens::any_covers(std::string_view action, std::string_view resource,
                            std::int64_t now) const {
  // A token's action patterns lie together: once one of them has matched,
  // the token has had its look, and its other patterns that match are
  // passed over instead of reading its resources again for each.
  std::size_t looked_at = entries_.size();
  for (std::size_t a = actions_.find(0, action); a < actions_.size();
       a = actions_.find(a + 1, action)) {
    if (action_owner_[a] == looked_at) continue;
    looked_at = action_owner_[a];
    const Entry& entry = entries_[looked_at];
    // The expiry is inclusive: a token expiring at 1000 still passes at 1000 and fails at 1001.
    if (entry.usable && now <= entry.expires_at &&
        resources_.any_match(entry.first_resource, entry.resources, resource))
      return true;
  }
  return false;
}

}  // namespace qel
