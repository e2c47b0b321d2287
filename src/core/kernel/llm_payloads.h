#pragma once
// Payloads of LlmSchedule and LlmSchedulerConfig. LlmDequeue reads none.
#include <cstdint>
#include <string>

#include "core/kernel/scheduler_policy.h"
#include "core/kernel/syscall_payload.h"

namespace qel::payload {

struct LlmSchedule {
  std::string call_id;
  std::string call_tag;
  uint64_t estimated_tokens = 0;
};

struct LlmSchedulerConfig {
  SchedulerPolicy policy = SchedulerPolicy::Cfs;
};

}  // namespace qel::payload
