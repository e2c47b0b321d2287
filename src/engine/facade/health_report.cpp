#include "engine/facade/health_report.h"

#include <cstdio>

#include "engine/facade/kernel_views.h"

namespace qel {
namespace {

// A percentage with no decimals. printf rounds the exact binary value in
// the current rounding mode, which is to nearest with ties to even.
std::string whole_percent(double percent) {
  char buffer[400];  // wide enough for any double written without exponent
  const int n = std::snprintf(buffer, sizeof buffer, "%.0f", percent);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

KernelHealth kernel_health(const Kernel& kernel) {
  KernelHealth health;
  const std::vector<const AgentControlBlock*> agents = agents_by_pid(kernel);

  // Summed as doubles: the sums of many unsigned counts may not fit 64 bits.
  double quota_sum = 0.0;
  double used_sum = 0.0;
  for (const AgentControlBlock* agent : agents) {
    const uint64_t quota = agent->memory_region.quota_packets;
    const uint64_t used = agent->memory_region.used_packets;
    if (quota != 0) {
      const double share = static_cast<double>(used) / static_cast<double>(quota);
      if (share > kAgentMemoryWarnRatio)
        health.warnings.push_back("Agent " + agent->agent_pid + " at " +
                                  whole_percent(share * 100.0) + "% memory capacity");
    }
    quota_sum += static_cast<double>(quota);
    used_sum += static_cast<double>(used);
  }
  health.memory_pressure = quota_sum != 0.0 ? used_sum / quota_sum : 0.0;

  const uint64_t entries = kernel.audit_log().size();
  if (entries > kAuditWarnEntries)
    health.warnings.push_back("Audit log at " + std::to_string(entries) +
                              " entries (max 100K)");

  health.total_packets = kernel.packets().size();
  health.total_agents = kernel.agents().size();
  health.total_audit_entries = entries;
  health.healthy = health.warnings.empty();
  return health;
}

KernelHealth engine_kernel_health(const KernelHandle& kernel) {
  return kernel.all_or_nothing(kernel_health);
}

}  // namespace qel
