// RegisterAgentDid, RevokeAgentDid, PublishAgentCard and ResolveAgentCard.
// Identities and cards are stored as supplied: the kernel checks no key.
#include "core/kernel/identity_payloads.h"
#include "core/kernel/kernel.h"

namespace qel {

SyscallResult Kernel::handle_register_agent_did(SyscallRequest& request,
                                                MonoInstant start) {
  auto* args = request.payload.get_if<payload::RegisterAgentDid>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  std::string did = args->identity.did;
  dids_.insert_or_assign(did, std::move(args->identity));
  return finish(request, start, std::move(did), AuditOutcome::Success,
                std::nullopt, SyscallValue::none());
}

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
  found->second.revoked = true;
  return finish(request, start, args->did, AuditOutcome::Success, std::nullopt,
                SyscallValue::none());
}

SyscallResult Kernel::handle_publish_agent_card(SyscallRequest& request,
                                                MonoInstant start) {
  auto* args = request.payload.get_if<payload::PublishAgentCard>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  std::string did = args->card.did.did;
  agent_card_index_.publish(request.agent_pid, did);
  agent_cards_.insert_or_assign(request.agent_pid, std::move(args->card));
  return finish(request, start, std::move(did), AuditOutcome::Success,
                std::nullopt, SyscallValue::none());
}

SyscallResult Kernel::handle_resolve_agent_card(SyscallRequest& request,
                                                MonoInstant start) {
  const auto* args = request.payload.get_if<payload::ResolveAgentCard>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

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
