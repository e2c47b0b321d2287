#pragma once
// The governance engine: policies with prioritized rules, capability tokens,
// budgets, action and interaction records and compliance settings. It holds
// no reference to the kernel.
#include <cstddef>
#include <vector>

#include "engine/governance/aapi_policy.h"
#include "engine/governance/capability_token.h"

namespace qel {

class AapiEngine {
 public:
  AapiEngine() = default;

  std::size_t policy_count() const noexcept { return policies_.size(); }
  std::size_t capability_count() const noexcept { return capabilities_.size(); }

 private:
  std::vector<AapiPolicy> policies_;
  std::vector<CapabilityToken> capabilities_;
};

}  // namespace qel
