#pragma once
// Debug text of FolderOwner, as folder listings show it: the variant name,
// and for an agent or tool owner its id quoted and escaped as all debug
// text is: Agent("pid:000001"), Tool("search"), System.
#include <string>

#include "core/debug/debug_text.h"
#include "engine/engine_store/folder_info.h"

namespace qel {

template <>
struct DebugFormat<FolderOwner> {
  static void append(std::string& out, const FolderOwner& owner) {
    switch (owner.kind) {
      case FolderOwner::Kind::Agent:
        out += "Agent(";
        break;
      case FolderOwner::Kind::Tool:
        out += "Tool(";
        break;
      case FolderOwner::Kind::System:
        out += "System";
        return;
    }
    append_debug_quoted(out, owner.id);
    out.push_back(')');
  }
};

}  // namespace qel
