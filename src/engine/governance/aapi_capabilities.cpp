// Capability tokens: issue, delegation, revocation through descendants,
// validity, and the tool authorization that reads them.
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "core/hashing/seeded_text_hash.h"
#include "core/ids/uuid_v4.h"
#include "core/kernel/position_index.h"
#include "core/sync/make_room.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

// No clock reading can pass this value, as token_valid compares with <=.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

PolicyDecision denial(const char* reason) {
  return PolicyDecision{false, "deny", reason, std::nullopt, false};
}

}  // namespace

std::int64_t AapiEngine::expiry_after(std::int64_t now, std::uint64_t ttl_hours) noexcept {
  // Tested before the cast below, which would turn a larger count negative.
  if (ttl_hours > static_cast<std::uint64_t>(kNever)) return kNever;
  std::int64_t span = 0;
  // The largest count that fits is 2,562,047,788,015 hours; one more overflows the product and
  // saturates.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(ttl_hours), kMillisPerHour, &span))
    return kNever;
  std::int64_t expiry = 0;
  if (__builtin_add_overflow(now, span, &expiry)) return kNever;
  return expiry;
}

// The expiry itself is still inside the valid span: a token issued with 0 hours expires at its
// issue time and is valid while the clock reads that same millisecond. The index must come from
// first_token and not be kNoToken, as it is used unchecked on both parallel lists.
bool AapiEngine::token_valid(std::size_t index, std::int64_t now) const noexcept {
  const CapabilityToken& token = capabilities_[index];
  return !token.revoked && !token_links_[index].ancestor_revoked && now <= token.expires_at;
}

std::size_t AapiEngine::first_token(std::string_view token_id) const {
  const auto it = token_by_id_.find(token_id);
  return it == token_by_id_.end() ? kNoToken : it->second;
}

// Index entries new to their maps are made apart, with room made for
// them: filing them then allocates nothing.
AapiEngine::PreparedToken AapiEngine::prepare_token(CapabilityToken token, std::size_t parent) {
  // The steps that may allocate run here, ahead of commit, which is noexcept and would end the
  // program if an exception left it.
  make_room_for(capabilities_, 1);
  make_room_for(token_links_, 1);
  if (parent != kNoToken) make_room_for(token_links_[parent].children, 1);
  // An earlier token keeps the id.
  auto id_entry = entry_to_file(token_by_id_, token.token_id, capabilities_.size());
  auto subject_entry = entry_to_file(tokens_by_subject_, token.subject);
  // Reads the token, so it has to come before the return statement moves the token away.
  HeldTokens::PreparedAdd held_room = subject_entry.value().prepare_add(token);
  return PreparedToken{std::move(token), std::move(id_entry), std::move(subject_entry),
                       std::move(held_room), parent};
}

void AapiEngine::commit(PreparedToken&& prepared) noexcept {
  // This must equal the size prepare_token put in the id entry, so no other token may be committed
  // between the two calls.
  const std::size_t index = capabilities_.size();
  HeldTokens& held = prepared.subject_entry.file();
  const std::size_t held_position = held.size();
  // The subject's list reads the token here, before the push below moves it into capabilities_.
  held.commit(std::move(prepared.held_room), prepared.token);
  prepared.id_entry.file();
  capabilities_.push_back(std::move(prepared.token));
  // Grows in step with capabilities_, so that one index serves both lists. The held position was
  // taken before the subject's list grew, which makes it this token's own place there.
  token_links_.push_back(TokenLinks{{}, false, held_position});
  if (prepared.parent != kNoToken) token_links_[prepared.parent].children.push_back(index);
}

// The lookup is dereferenced unchecked because commit files each token under its subject.
void AapiEngine::disable_held(std::size_t index) {
  tokens_by_subject_.find(capabilities_[index].subject)
      ->second.disable(token_links_[index].held_position);
}

CapabilityToken AapiEngine::issue_capability(std::string issuer, std::string subject,
                                             std::vector<std::string> actions,
                                             std::vector<std::string> resources,
                                             std::uint64_t ttl_hours) {
  const std::int64_t at = now();
  CapabilityToken token{new_uuid_v4(),        std::move(issuer), std::move(subject),
                        std::move(actions),   std::move(resources), std::nullopt,
                        at,                   expiry_after(at, ttl_hours), false};
  // Copied before filing, since the original moves into the engine; a failed copy then leaves no
  // token filed that the caller never received.
  CapabilityToken issued = token;
  commit(prepare_token(std::move(token), kNoToken));
  return issued;
}

std::optional<CapabilityToken> AapiEngine::delegate_capability(
    std::string_view parent_token_id, std::string new_subject,
    const std::vector<std::string>& remove_actions) {
  const std::int64_t at = now();
  const std::size_t parent_index = first_token(parent_token_id);
  // An unknown, revoked or expired parent yields no child, and nothing is filed.
  if (parent_index == kNoToken || !token_valid(parent_index, at)) return std::nullopt;

  // This reference points into capabilities_, which prepare_token may reallocate, so all reads of
  // the parent come before that call.
  const CapabilityToken& parent = capabilities_[parent_index];
  CapabilityToken child;
  child.token_id = new_uuid_v4();
  child.issuer = parent.subject;
  child.subject = std::move(new_subject);
  // The child keeps the parent's order: actions read, write, delete with write removed give read,
  // delete. Removals the parent does not hold have no effect.
  if (remove_actions.empty()) {
    child.actions = parent.actions;
  } else {
    // The removals found by their hash, each distinct text at its first
    // position in the list: one lookup per action, however many removals.
    // (Positions are 32-bit: 2^32 texts would take 128 GiB in their strings.)
    const SeededTextHash hash;
    PositionIndex removed;
    removed.reserve(remove_actions.size());
    const auto position_of = [&](std::string_view text, std::uint64_t text_hash) {
      // Two texts can share a hash, so a match counts only once the text itself compares equal.
      return removed.find(text_hash,
                          [&](std::uint32_t position) { return remove_actions[position] == text; });
    };
    for (std::uint32_t position = 0; position < remove_actions.size(); ++position) {
      const std::uint64_t text_hash = hash(remove_actions[position]);
      if (position_of(remove_actions[position], text_hash) == PositionIndex::npos)
        removed.insert(text_hash, position);
    }
    for (const std::string& action : parent.actions)
      if (position_of(action, hash(action)) == PositionIndex::npos) child.actions.push_back(action);
  }
  child.resources = parent.resources;
  child.parent_token_id = parent.token_id;
  child.issued_at = at;
  // Copying the expiry keeps a child from outliving its parent, and lets token_valid test one date
  // instead of walking up the chain.
  child.expires_at = parent.expires_at;

  CapabilityToken delegated = child;
  commit(prepare_token(std::move(child), parent_index));
  return delegated;
}

// Marks the token revoked and every token delegated from it, at any depth,
// revoked through an ancestor. A token already revoked either way has had
// its descendants marked already: none can have been delegated since.
void AapiEngine::revoke_capability(std::string_view token_id) {
  const std::size_t index = first_token(token_id);
  if (index == kNoToken) return;
  CapabilityToken& token = capabilities_[index];
  // Read before the revoked flag is set below; afterwards it would be true every time and no
  // descendant would be marked.
  const bool descendants_marked = token.revoked || token_links_[index].ancestor_revoked;
  // The descendants to mark are listed first; a descendant already revoked
  // either way has had its own descendants marked.
  std::vector<std::size_t> marked;
  // Walks the delegation tree with an explicit stack and changes no flag yet, so a failed
  // allocation here leaves the tokens as they were. If A delegated to B and D, and B to C, with B
  // already revoked, revoking A lists only D: C was marked along with B.
  if (!descendants_marked) {
    std::vector<std::size_t> pending = token_links_[index].children;
    while (!pending.empty()) {
      const std::size_t next = pending.back();
      pending.pop_back();
      const TokenLinks& links = token_links_[next];
      if (links.ancestor_revoked || capabilities_[next].revoked) continue;
      marked.push_back(next);
      pending.insert(pending.end(), links.children.begin(), links.children.end());
    }
  }
  token.revoked = true;
  // A token revoked earlier through an ancestor has now gained its own flag, but its held entry is
  // already disabled.
  if (descendants_marked) return;
  disable_held(index);
  for (const std::size_t next : marked) {
    token_links_[next].ancestor_revoked = true;
    disable_held(next);
  }
}

std::optional<bool> AapiEngine::verify_capability(std::string_view token_id) {
  const std::size_t index = first_token(token_id);
  // An unknown id gives nullopt, distinct from the false of a token that is revoked or expired.
  if (index == kNoToken) return std::nullopt;
  return token_valid(index, now());
}

PolicyDecision AapiEngine::authorize_tool(std::string_view agent_pid, std::string_view action,
                                          std::string_view resource,
                                          std::optional<std::string_view> role) {
  // The budget is only read here; spending from it is left to consume_budget. An agent without a
  // "calls" budget goes on to the token check.
  const auto calls = budgets_.find(budget_key(agent_pid, "calls"));
  if (calls != budgets_.end() && budget_remaining(calls->second) <= 0.0)
    return denial("budget exhausted");

  // An agent that was never a token's subject is judged by the policies alone. Revoking disables
  // tokens but leaves the subject's entry in place, so an agent whose tokens are all revoked is
  // denied below, not treated as one without tokens.
  const auto held = tokens_by_subject_.find(agent_pid);
  if (held == tokens_by_subject_.end()) return evaluate_policy(action, resource, role);
  // A covering token is not enough by itself: the policies still give the final decision.
  if (held->second.any_covers(action, resource, now()))
    return evaluate_policy(action, resource, role);
  return denial("no capability");
}

}  // namespace qel
