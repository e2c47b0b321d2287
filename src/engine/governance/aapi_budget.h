#pragma once
// A numeric budget of one agent on one resource.
#include <string>

namespace qel {

struct AapiBudget {
  std::string agent_pid;
  std::string resource;
  double limit = 0.0;
  double used = 0.0;
};

// What is left: limit - used when that is above zero, else 0.0 (so a NaN or
// a negative zero gives 0.0 too).
inline double budget_remaining(const AapiBudget& budget) noexcept {
  const double left = budget.limit - budget.used;
  return left > 0.0 ? left : 0.0;
}

}  // namespace qel
