// Budgets: one per "{agent_pid}:{resource}" key text.
#include <cmath>
#include <utility>

#include "engine/governance/aapi_engine.h"

namespace qel {

std::string AapiEngine::budget_key(std::string_view agent_pid, std::string_view resource) {
  std::string key;
  key.reserve(agent_pid.size() + 1 + resource.size());
  key.append(agent_pid).append(":").append(resource);
  return key;
}

// Any limit is kept: +inf never runs out, NaN or a limit <= 0 is exhausted
// from the start.
void AapiEngine::create_budget(std::string agent_pid, std::string resource, double limit) {
  std::string key = budget_key(agent_pid, resource);
  budgets_.insert_or_assign(std::move(key),
                            AapiBudget{std::move(agent_pid), std::move(resource), limit, 0.0});
}

// A negative amount gives back (`used` may fall below zero). An infinite
// amount, or one whose sum is not finite, is refused: it would make the
// budget unlimited or unusable for good.
bool AapiEngine::consume_budget(std::string_view agent_pid, std::string_view resource,
                                double amount) {
  const auto it = budgets_.find(budget_key(agent_pid, resource));
  if (it == budgets_.end()) return true;
  AapiBudget& budget = it->second;
  const double sum = budget.used + amount;
  if (!std::isfinite(sum)) return false;  // `used` itself is always finite
  if (!(budget.limit >= sum)) return false;
  budget.used = sum;
  return true;
}

double AapiEngine::check_budget(std::string_view agent_pid, std::string_view resource) const {
  const auto it = budgets_.find(budget_key(agent_pid, resource));
  return it == budgets_.end() ? kNoBudget : budget_remaining(it->second);
}

}  // namespace qel
