/*
 * Decides from the phase and operation alone, without any state.
 */
#include "core/kernel/phase_table.h"

namespace qel {

bool phase_admits(AgentPhase phase, KernelOperation operation) {
  using Op = KernelOperation;
  switch (phase) {
    case AgentPhase::Registered:
      return operation == Op::AgentStart || operation == Op::AgentTerminate;
    case AgentPhase::Active:
      // Written as exclusions, so an operation added to the enum is admitted here at once, while
      // the other phases refuse it until listed.
      return operation != Op::AgentStart && operation != Op::AgentResume;
    case AgentPhase::Suspended:
      return operation == Op::AgentResume || operation == Op::AgentTerminate;
    case AgentPhase::ReadOnly:
      return operation == Op::AgentTerminate || operation == Op::MemRead ||
             operation == Op::AccessCheck || operation == Op::IntegrityCheck;
    case AgentPhase::Terminating:
      return operation == Op::AgentTerminate;
  }
  return false;
}

}  // namespace qel
