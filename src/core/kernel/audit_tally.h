#pragma once
// Running counts over the entries of the live audit log, kept up to date as
// entries are appended and moved out, so that a reader of the whole log's
// totals (the trust score, a run's result) does not walk the log.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"

namespace qel {

class AuditTally {
 public:
  uint64_t entries() const { return entries_; }
  uint64_t with_outcome(AuditOutcome outcome) const {
    return outcomes_[static_cast<std::size_t>(outcome)];
  }
  // Entries of `operation`, whatever their outcome.
  uint64_t with_operation(KernelOperation operation) const {
    return operations_[static_cast<std::size_t>(operation)];
  }
  // Entries of `operation` whose outcome is Success.
  uint64_t succeeded(KernelOperation operation) const {
    return successes_[static_cast<std::size_t>(operation)];
  }
  uint64_t with_vakya_id() const { return with_vakya_id_; }
  // Entries stamped earlier than the entry just before them in the log.
  uint64_t stamped_backwards() const { return stamped_backwards_; }

  // An entry appended to the log; `backwards` when it is stamped earlier
  // than the entry before it.
  void add(KernelOperation operation, AuditOutcome outcome, bool has_vakya_id, bool backwards) {
    step(1, operation, outcome, has_vakya_id);
    if (backwards) ++stamped_backwards_;
  }
  // The oldest entry moved out of the log; `next_backwards` when the entry
  // after it, now the oldest, was stamped earlier than it.
  void remove_oldest(KernelOperation operation, AuditOutcome outcome, bool has_vakya_id,
                     bool next_backwards) {
    step(~uint64_t{0}, operation, outcome, has_vakya_id);  // adds -1 modulo 2^64
    if (next_backwards) --stamped_backwards_;
  }

 private:
  void step(uint64_t by, KernelOperation operation, AuditOutcome outcome, bool has_vakya_id) {
    entries_ += by;
    outcomes_[static_cast<std::size_t>(outcome)] += by;
    operations_[static_cast<std::size_t>(operation)] += by;
    if (outcome == AuditOutcome::Success) successes_[static_cast<std::size_t>(operation)] += by;
    if (has_vakya_id) with_vakya_id_ += by;
  }

  uint64_t entries_ = 0;
  std::array<uint64_t, 5> outcomes_{};  // indexed by AuditOutcome
  std::array<uint64_t, kKernelOperationCount> operations_{};
  std::array<uint64_t, kKernelOperationCount> successes_{};
  uint64_t with_vakya_id_ = 0;
  uint64_t stamped_backwards_ = 0;
};

}  // namespace qel
