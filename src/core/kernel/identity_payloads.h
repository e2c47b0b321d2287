#pragma once
// Payloads of the agent identity and card operations.
#include <string>

#include "core/kernel/syscall_payload.h"
#include "core/records/services/agent_card.h"
#include "core/records/services/did_verification_method.h"

namespace qel::payload {

struct RegisterAgentDid {
  DidVerificationMethod identity;
};

struct RevokeAgentDid {
  std::string did;
};

struct PublishAgentCard {
  AgentCard card;
};

struct ResolveAgentCard {
  std::string did;
};

}  // namespace qel::payload
