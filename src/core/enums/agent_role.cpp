/*
 * Gives a role's display text, testing for custom first because snake_name alone would drop the
 * name.
 */
#include "core/enums/agent_role.h"

namespace qel {

std::string to_string(const AgentRole& role) {
  if (role.is_custom()) return "custom:" + role.name();
  return std::string(snake_name(role.kind()));
}

}  // namespace qel
