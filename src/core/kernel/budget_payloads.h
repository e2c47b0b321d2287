#pragma once
// Payloads of the token-budget and compute-accounting operations.
#include <cstdint>
#include <string>

#include "core/kernel/syscall_payload.h"
#include "core/records/control/token_budget.h"
#include "core/records/services/compute_records.h"

namespace qel::payload {

struct SetTokenBudget {
  TokenBudget budget;
};

struct RecordTokenUsage {
  std::string model;
  uint64_t tokens = 0;
  double cost_usd = 0.0;  // finite and not negative
};

struct RegisterCgroup {
  ComputeCgroup cgroup;
};

struct RecordComputeUsage {
  ComputeUsageRecord usage;
};

}  // namespace qel::payload
