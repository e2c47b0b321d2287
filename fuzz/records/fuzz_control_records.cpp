// Reads arbitrary input as one of the control-plane records, the first byte
// choosing the record type. Whatever is accepted must write, read back to
// an equal record and write the same text again; whatever is refused must
// say why and where.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/records/control/agent_control_block.h"
#include "core/records/control/agent_signal.h"
#include "core/records/control/delegation_proof.h"
#include "core/records/control/execution_policy.h"
#include "core/records/control/kernel_audit_entry.h"
#include "core/records/control/memory_region.h"
#include "core/records/control/namespace_mount.h"
#include "core/records/control/port.h"
#include "core/records/control/rate_limit.h"
#include "core/records/control/signal_handler.h"
#include "core/records/control/token_budget.h"
#include "core/records/control/tool_binding.h"
#include "record_round_trip.h"

namespace qel::fuzz {
namespace {

template <class R>
constexpr std::string_view type_name() {
  if constexpr (requires { RecordSchema<R>::name; }) {
    return RecordSchema<R>::name;
  } else if constexpr (std::is_same_v<R, AgentSignal>) {
    return "AgentSignal";
  } else {
    return "SignalHandlerAction";
  }
}

template <class R>
void exercise(std::string_view input) {
  read_stable<WholeDocument<R>>(type_name<R>(), input);
}

// The first input byte picks an entry (modulo the table size); the seed
// corpus is named after these positions, so new entries go at the end.
constexpr std::array<Exercise, 19> kRecords = {
    &exercise<AgentControlBlock>,    // 0
    &exercise<MemoryRegion>,         // 1
    &exercise<MemoryProtection>,     // 2
    &exercise<NamespaceMount>,       // 3
    &exercise<MountFilter>,          // 4
    &exercise<ToolBinding>,          // 5
    &exercise<RateLimit>,            // 6
    &exercise<AgentSignal>,          // 7
    &exercise<SignalHandlerAction>,  // 8
    &exercise<SignalHandler>,        // 9
    &exercise<Port>,                 // 10
    &exercise<ExecutionPolicy>,      // 11
    &exercise<PhaseTransition>,      // 12
    &exercise<BudgetPolicy>,         // 13
    &exercise<DelegationProof>,      // 14
    &exercise<DelegationChain>,      // 15
    &exercise<KernelAuditEntry>,     // 16
    &exercise<GenAiAttributes>,      // 17
    &exercise<TokenBudget>,          // 18
};

}  // namespace
}  // namespace qel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return qel::fuzz::run_picked(qel::fuzz::kRecords, data, size);
}
