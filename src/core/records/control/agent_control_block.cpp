/*
 * Builds a newly registered agent's record from its identity and one timestamp, leaving the
 * remaining fields at their defaults.
 */
#include "core/records/control/agent_control_block.h"

#include <utility>

namespace qel {

AgentControlBlock AgentControlBlock::create(std::string agent_pid,
                                            std::string agent_name,
                                            std::string namespace_name,
                                            int64_t now) {
  AgentControlBlock block;
  block.agent_pid = std::move(agent_pid);
  block.agent_name = std::move(agent_name);
  // Copied before the next statement moves the string; in the other order the region would get a
  // moved-from name.
  block.memory_region.namespace_ = namespace_name;
  block.namespace_ = std::move(namespace_name);
  block.registered_at = now;
  block.last_active_at = now;
  return block;
}

}  // namespace qel
