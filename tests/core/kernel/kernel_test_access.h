#pragma once
// Test access to a kernel's private state: counters and agent fields that
// no operation sets, and a hand-driven clock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/kernel/kernel.h"
#include "core/kernel/manual_clock.h"

namespace qel {

class KernelTestAccess {
 public:
  static void set_next_audit_id(Kernel& k, uint64_t next) {
    k.next_audit_id_ = next;
  }
  static void set_audit_cap(Kernel& k, uint64_t cap) { k.audit_cap_ = cap; }
  static AgentControlBlock& agent(Kernel& k, const std::string& pid) {
    return k.agents_.at(pid);
  }
  static void set_role(Kernel& k, const std::string& pid, AgentRole role) {
    k.agents_.at(pid).role = std::move(role);
  }
  static void set_usage(Kernel& k, const std::string& pid, uint64_t tokens,
                        double cost) {
    AgentControlBlock& a = k.agents_.at(pid);
    a.total_tokens_consumed = tokens;
    a.total_cost_usd = cost;
  }
  static void add_mount(Kernel& k, const std::string& pid, NamespaceMount m) {
    k.agents_.at(pid).namespace_mounts.push_back(std::move(m));
  }
};

}  // namespace qel
