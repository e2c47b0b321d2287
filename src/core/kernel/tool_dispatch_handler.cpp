// ToolDispatch: whether the caller may use a tool for an action, by its
// tool bindings and namespace mounts. The kernel runs no tool.
#include <algorithm>
#include <string_view>

#include "core/kernel/kernel.h"
#include "core/kernel/tool_dispatch_payload.h"

namespace qel {
namespace {

// `pattern` equals `text`, or ends in "*" and `text` begins with the rest.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern == text) return true;
  return !pattern.empty() && pattern.back() == '*' &&
         text.starts_with(pattern.substr(0, pattern.size() - 1));
}

bool covers_tool(const ToolBinding& binding, std::string_view tool_id) {
  return matches(binding.tool_id, tool_id);
}

bool admits_action(const ToolBinding& binding, std::string_view action) {
  const auto& actions = binding.allowed_actions;
  return actions.empty() ||
         std::any_of(actions.begin(), actions.end(), [&](const std::string& a) {
           return a == "*" || matches(a, action);
         });
}

bool covers_path(const NamespaceMount& mount, std::string_view path) {
  if (path == mount.source) return true;
  return path.size() > mount.source.size() && path.starts_with(mount.source) &&
         path[mount.source.size()] == '/';
}

}  // namespace

SyscallResult Kernel::handle_tool_dispatch(SyscallRequest& request,
                                           MonoInstant start) {
  const auto* args = request.payload.get_if<payload::ToolDispatch>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const AgentControlBlock& caller = caller_of(request);
  const auto& bindings = caller.tool_bindings;
  const std::string call = args->tool_id + ":" + args->action;

  // The first covering binding decides the mount, the approval and the
  // classification; any covering binding may admit the action.
  const auto first = std::find_if(
      bindings.begin(), bindings.end(),
      [&](const ToolBinding& b) { return covers_tool(b, args->tool_id); });

  if (first != bindings.end() && !first->namespace_path.empty()) {
    const auto& mounts = caller.namespace_mounts;
    const auto mount = std::find_if(
        mounts.begin(), mounts.end(),
        [&](const NamespaceMount& m) { return covers_path(m, first->namespace_path); });
    if (mount != mounts.end() &&
        (mount->mode == MountMode::ReadOnly || mount->mode == MountMode::Sealed)) {
      return finish(request, start, call, AuditOutcome::Denied,
                    "Mount for " + first->namespace_path + " is " +
                        std::string(pascal_name(mount->mode)) + ", not Execute",
                    SyscallValue::error("Mount not Execute"));
    }
  }

  const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const ToolBinding& b) {
    return covers_tool(b, args->tool_id) && admits_action(b, args->action);
  });
  if (!bound) {
    return finish(request, start, call, AuditOutcome::Denied,
                  "No tool binding for " + call, SyscallValue::error("Tool not bound"));
  }

  // A binding admitted the action, so one covers the tool: `first` is set.
  if (first->requires_approval) {
    return finish(request, start, call, AuditOutcome::Skipped,
                  "Tool " + args->tool_id + " requires human approval",
                  SyscallValue::error("Requires approval"));
  }
  return finish(request, start, call + ":" + first->data_classification,
                AuditOutcome::Success, std::nullopt,
                SyscallValue::error(to_json(args->args)));
}

}  // namespace qel
