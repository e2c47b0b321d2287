#pragma once
// Payloads of the execution-context operations. GetContextPressure reads
// no payload.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/syscall_payload.h"

namespace qel::payload {

struct ContextSnapshot {
  std::string session_id;
  std::string pipeline_id;
};

struct ContextRestore {
  Cid snapshot_cid;
};

struct UpdateContext {
  std::vector<Cid> new_cids;  // added to the window in order, without repeats
  int64_t token_delta = 0;    // may be negative
  uint64_t max_tokens = 0;    // 0 keeps the current capacity
};

struct TrimContextWindow {
  uint64_t tokens_to_free = 0;
};

}  // namespace qel::payload
