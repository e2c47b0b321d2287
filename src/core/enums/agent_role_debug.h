#pragma once
// Debug text of AgentRole: the variant name (Writer), and for a custom role
// Custom("ops") with the name quoted and escaped as all debug text is.
#include <string>

#include "core/debug/debug_text.h"
#include "core/enums/agent_role.h"

namespace qel {

template <>
struct DebugFormat<AgentRole> {
  static void append(std::string& out, const AgentRole& role) {
    out += pascal_name(role.kind());
    if (role.is_custom()) {
      out.push_back('(');
      append_debug_quoted(out, role.name());
      out.push_back(')');
    }
  }
};

}  // namespace qel
