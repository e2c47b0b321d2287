#pragma once
// The kernel's health: memory pressure over all agents' quotas and the
// warnings of agents near their packet quota and of a nearly full audit
// log.
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/facade/kernel_handle.h"

namespace qel {

struct KernelHealth {
  bool healthy = true;  // no warnings
  uint64_t total_packets = 0;
  uint64_t total_agents = 0;
  uint64_t total_audit_entries = 0;
  // Packets used over packets allowed, summed over all agents; 0 when the
  // quotas add up to 0.
  double memory_pressure = 0.0;
  std::vector<std::string> warnings;

  bool operator==(const KernelHealth&) const = default;
};

// An agent warns above 90% of a non-zero quota ("Agent {} at {:.0}% memory
// capacity", agents by pid ascending, the percentage rounded half to even);
// the log warns above 90,000 live entries ("Audit log at {} entries (max
// 100K)"), after the agents.
KernelHealth kernel_health(const Kernel& kernel);
KernelHealth engine_kernel_health(const KernelHandle& kernel);

inline constexpr double kAgentMemoryWarnRatio = 0.9;
inline constexpr uint64_t kAuditWarnEntries = 90000;

}  // namespace qel
