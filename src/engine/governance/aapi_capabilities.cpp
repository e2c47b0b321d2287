// Capability tokens: issue, delegation, revocation through descendants,
// validity, and the tool authorization that reads them.
#include <algorithm>
#include <limits>
#include <utility>

#include "core/ids/uuid_v4.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

PolicyDecision denial(const char* reason) {
  return PolicyDecision{false, "deny", reason, std::nullopt, false};
}

}  // namespace

std::int64_t AapiEngine::expiry_after(std::int64_t now, std::uint64_t ttl_hours) noexcept {
  if (ttl_hours > static_cast<std::uint64_t>(kNever)) return kNever;
  std::int64_t span = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(ttl_hours), kMillisPerHour, &span))
    return kNever;
  std::int64_t expiry = 0;
  if (__builtin_add_overflow(now, span, &expiry)) return kNever;
  return expiry;
}

bool AapiEngine::token_valid(std::size_t index, std::int64_t now) const noexcept {
  const CapabilityToken& token = capabilities_[index];
  return !token.revoked && !token_links_[index].ancestor_revoked && now <= token.expires_at;
}

std::size_t AapiEngine::first_token(std::string_view token_id) const {
  const auto it = token_by_id_.find(token_id);
  return it == token_by_id_.end() ? kNoToken : it->second;
}

std::size_t AapiEngine::append_token(CapabilityToken token) {
  const std::size_t index = capabilities_.size();
  token_by_id_.try_emplace(token.token_id, index);  // an earlier token keeps the id
  HeldTokens& held = tokens_by_subject_[token.subject];
  const std::size_t held_position = held.size();
  held.add(token);
  capabilities_.push_back(std::move(token));
  token_links_.push_back(TokenLinks{{}, false, held_position});
  return index;
}

void AapiEngine::disable_held(std::size_t index) {
  tokens_by_subject_.find(capabilities_[index].subject)
      ->second.disable(token_links_[index].held_position);
}

CapabilityToken AapiEngine::issue_capability(std::string issuer, std::string subject,
                                             std::vector<std::string> actions,
                                             std::vector<std::string> resources,
                                             std::uint64_t ttl_hours) {
  const std::int64_t at = now();
  const std::size_t index = append_token(CapabilityToken{
      new_uuid_v4(), std::move(issuer), std::move(subject), std::move(actions),
      std::move(resources), std::nullopt, at, expiry_after(at, ttl_hours), false});
  return capabilities_[index];
}

std::optional<CapabilityToken> AapiEngine::delegate_capability(
    std::string_view parent_token_id, std::string new_subject,
    const std::vector<std::string>& remove_actions) {
  const std::int64_t at = now();
  const std::size_t parent_index = first_token(parent_token_id);
  if (parent_index == kNoToken || !token_valid(parent_index, at)) return std::nullopt;

  const CapabilityToken& parent = capabilities_[parent_index];
  CapabilityToken child;
  child.token_id = new_uuid_v4();
  child.issuer = parent.subject;
  child.subject = std::move(new_subject);
  for (const std::string& action : parent.actions)
    if (std::find(remove_actions.begin(), remove_actions.end(), action) == remove_actions.end())
      child.actions.push_back(action);
  child.resources = parent.resources;
  child.parent_token_id = parent.token_id;
  child.issued_at = at;
  child.expires_at = parent.expires_at;

  const std::size_t index = append_token(std::move(child));
  token_links_[parent_index].children.push_back(index);
  return capabilities_[index];
}

// Marks the token revoked and every token delegated from it, at any depth,
// revoked through an ancestor. A token already revoked either way has had
// its descendants marked already: none can have been delegated since.
void AapiEngine::revoke_capability(std::string_view token_id) {
  const std::size_t index = first_token(token_id);
  if (index == kNoToken) return;
  CapabilityToken& token = capabilities_[index];
  const bool descendants_marked = token.revoked || token_links_[index].ancestor_revoked;
  token.revoked = true;
  if (descendants_marked) return;
  disable_held(index);
  std::vector<std::size_t> pending = token_links_[index].children;
  while (!pending.empty()) {
    const std::size_t next = pending.back();
    pending.pop_back();
    TokenLinks& links = token_links_[next];
    if (links.ancestor_revoked || capabilities_[next].revoked) continue;
    links.ancestor_revoked = true;
    disable_held(next);
    pending.insert(pending.end(), links.children.begin(), links.children.end());
  }
}

std::optional<bool> AapiEngine::verify_capability(std::string_view token_id) {
  const std::size_t index = first_token(token_id);
  if (index == kNoToken) return std::nullopt;
  return token_valid(index, now());
}

PolicyDecision AapiEngine::authorize_tool(std::string_view agent_pid, std::string_view action,
                                          std::string_view resource,
                                          std::optional<std::string_view> role) {
  const auto calls = budgets_.find(budget_key(agent_pid, "calls"));
  if (calls != budgets_.end() && budget_remaining(calls->second) <= 0.0)
    return denial("budget exhausted");

  const auto held = tokens_by_subject_.find(agent_pid);
  if (held == tokens_by_subject_.end()) return evaluate_policy(action, resource, role);
  if (held->second.any_covers(action, resource, now()))
    return evaluate_policy(action, resource, role);
  return denial("no capability");
}

}  // namespace qel
