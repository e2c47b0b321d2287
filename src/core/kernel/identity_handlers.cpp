// RegisterAgentDid, RevokeAgentDid, PublishAgentCard and ResolveAgentCard.
// Identities and cards are stored as supplied: the kernel checks no key.
#include "core/kernel/identity_payloads.h"
#include "core/kernel/kernel.h"
#include "core/sync/make_room.h"

namespace qel {

// Stores identities under their DID and agent cards under the publisher's pid, and answers lookups
// of a card by DID. Cards are reached through agent_card_index_, which publishing updates and
// resolving asks for the latest publisher before the card itself is read. The handlers that change
// state prepare entries and audit first and alter the tables only in their commit step.
SyscallResult Kernel::handle_register_agent_did(SyscallRequest& request,
                                                MonoInstant start) {
  auto* args = request.payload.get_if<payload::RegisterAgentDid>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  auto filed = entry_to_file(dids_, args->identity.did);
  PreparedAudit audit = prepare_finish(request, filed.key(), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { filed.file() = std::move(args->identity); });
}

// Sets a flag and leaves the identity in dids_, so revoking the same DID twice succeeds both
// times.
SyscallResult Kernel::handle_revoke_agent_did(SyscallRequest& request,
                                              MonoInstant start) {
  const auto* args = request.payload.get_if<payload::RevokeAgentDid>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const auto found = dids_.find(args->did);
  if (found == dids_.end()) {
    std::string message = "DID not found: " + args->did;
    return finish(request, start, args->did, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  PreparedAudit audit = prepare_finish(request, args->did, AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { found->second.revoked = true; });
}

// Cards are keyed by the caller's pid, so an agent holds one at a time and publishing again
// replaces it, even under another DID.
SyscallResult Kernel::handle_publish_agent_card(SyscallRequest& request,
                                                MonoInstant start) {
  auto* args = request.payload.get_if<payload::PublishAgentCard>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // A copy, because the audit takes this string as its target while the card is still to be moved
  // whole.
  std::string did = args->card.did.did;
  AgentCardIndex::PreparedPublish published =
      agent_card_index_.prepare_publish(request.agent_pid, did);
  auto filed = entry_to_file(agent_cards_, request.agent_pid);
  PreparedAudit audit =
      prepare_finish(request, std::move(did), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(), [&]() noexcept {
    // Index and card change in the same step, so a lookup does not meet one without the other.
    agent_card_index_.commit(std::move(published));
    filed.file() = std::move(args->card);
  });
}

SyscallResult Kernel::handle_resolve_agent_card(SyscallRequest& request,
                                                MonoInstant start) {
  const auto* args = request.payload.get_if<payload::ResolveAgentCard>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // An unknown DID gives a null publisher, which becomes the end iterator, so one test below
  // covers both a missing publisher and a missing card.
  const std::string* publisher = agent_card_index_.latest(args->did);
  const auto card =
      publisher == nullptr ? agent_cards_.end() : agent_cards_.find(*publisher);
  if (card == agent_cards_.end()) {
    std::string message = "Agent Card not found for DID: " + args->did;
    return finish(request, start, args->did, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  return finish(request, start, args->did, AuditOutcome::Success, std::nullopt,
                SyscallValue::error(to_json(card->second)));
}

}  // namespace qel
