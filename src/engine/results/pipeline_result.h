#pragma once
// The result of an agent or pipeline run: the answer, the trust score and
// counts over the kernel's whole audit log (earlier runs and calls
// included), one event per audit entry, warning and error lines and the
// run's trace. Built once, under the kernel's lock, and never changed.
// Building it reads the log's running tallies and shares a snapshot of its
// entries, from which the lines and the spans are made when first read, so
// neither building nor holding a result grows with the log.
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/results/result_events.h"
#include "engine/results/result_lines.h"
#include "engine/results/run_trace.h"

namespace qel {

struct PipelineResult {
  std::string text;
  std::string trust_grade;
  uint64_t actors = 0;
  uint64_t steps = 0;  // audit entries
  uint64_t duration_ms = 0;
  uint64_t total_tokens = 0;
  double total_cost_usd = 0.0;
  uint32_t trust = 0;
  bool ok = true;  // nothing denied, nothing failed
  std::vector<std::string> compliance;
  uint64_t authorized = 0;
  uint64_t denied = 0;
  uint64_t pending_approval = 0;  // skipped entries
  uint64_t vakya_count = 0;
  // Counted by the governance engine; a run reports them as 0.
  uint64_t action_records = 0;
  uint64_t interaction_count = 0;
  uint64_t policy_count = 0;
  uint64_t capability_count = 0;
  uint64_t budget_count = 0;
  uint64_t created = 0;   // successful MemWrite entries
  uint64_t recalled = 0;  // successful MemRead entries
  uint64_t shared = 0;    // successful AccessGrant entries
  uint64_t total_packets = 0;
  std::string pipeline_id;
  Trace trace;
  ResultEvents events;
  ResultLines warnings;
  ResultLines errors;
};

// Pids are shown in warning and error lines cut to this many bytes.
inline constexpr std::size_t kLinePidBytes = 20;
// A trust total at or below this adds the low-trust warning.
inline constexpr uint32_t kLowTrustTotal = 49;

// The result of a run over the kernel's current state; the caller holds
// the kernel. `pipeline_id` is "pipe:" followed by the run's name.
PipelineResult build_pipeline_result(const Kernel& kernel, std::string text,
                                     const std::string& pipeline_id, uint64_t actor_count,
                                     const std::vector<std::string>& compliance,
                                     uint64_t duration_ms);

// Reports what a run did not do in its result, given each failure's
// display text in order (a failed LLM call's, an answer the kernel refused
// to store): the result is not ok, each failure adds an error line after
// those of the audit log, and the trace's status is Error. Without
// failures the result stays as it is.
void report_run_failures(PipelineResult& result, const std::vector<std::string>& failures);

// The piece of `pipeline_id` after its first ":" up to the next one; an id
// without ":" whole.
std::string pipeline_name(const std::string& pipeline_id);

}  // namespace qel
