// McpRegisterBridge, McpInvokeTool and McpDeregisterBridge. The kernel
// contacts no tool server: an admitted call hands its arguments back.
#include <algorithm>
#include <chrono>

#include "core/kernel/kernel.h"
#include "core/kernel/mcp_payloads.h"
#include "core/sync/make_room.h"
#include "core/records/services/tool_call_result.h"

namespace qel {

// Files the payload's bridge under its id. The map slot and the audit entry are both obtained
// before `commit`, because the closure handed to it is `noexcept` and only moves the finished
// record into place.
SyscallResult Kernel::handle_mcp_register_bridge(SyscallRequest& request,
                                                 MonoInstant start) {
  auto* args = request.payload.get_if<payload::McpRegisterBridge>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  // Whatever owner and time the payload carried are overwritten. The reference is mutable because
  // the bridge is later moved out of the request.
  McpBridge& bridge = args->bridge;
  bridge.owner_pid = request.agent_pid;
  bridge.registered_at = now();
  auto filed = entry_to_file(mcp_bridges_, bridge.bridge_id);
  PreparedAudit audit = prepare_finish(request, filed.key(), AuditOutcome::Success, std::nullopt);
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { filed.file() = std::move(bridge); });
}

// Checks that the bridge exists, is active and lists the tool, in that order. Each refusal ends in
// `finish`. No path changes the bridge.
SyscallResult Kernel::handle_mcp_invoke_tool(SyscallRequest& request,
                                             MonoInstant start) {
  const auto* args = request.payload.get_if<payload::McpInvokeTool>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const std::string& id = args->bridge_id;
  const auto found = mcp_bridges_.find(id);
  if (found == mcp_bridges_.end()) {
    std::string message = "MCP bridge not found: " + id;
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  const McpBridge& bridge = found->second;
  // Deregistering leaves the record in the map with `active` false, so a deregistered bridge is
  // refused here as Denied, not above as not found.
  if (!bridge.active) {
    std::string message = "MCP bridge " + id + " is inactive";
    return finish(request, start, id, AuditOutcome::Denied, message,
                  SyscallValue::error(message));
  }
  // Names must be equal as whole strings. A bridge with an empty tool list refuses every call.
  const bool listed = std::any_of(
      bridge.tools.begin(), bridge.tools.end(),
      [&](const McpToolSpec& tool) { return tool.name == args->tool_name; });
  if (!listed) {
    std::string message = "Tool " + args->tool_name + " not found on bridge " + id;
    return finish(request, start, id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }

  // The result carries whole milliseconds, rounded down: 1999 microseconds give 1, and 999 give 0.
  const uint64_t elapsed_us = elapsed_micros(start, clock_->monotonic());
  const ToolCallResult result{args->tool_name, args->args, true, std::nullopt,
                              elapsed_us / 1000};
  return finish(request, start, id + ":" + args->tool_name, AuditOutcome::Success,
                std::nullopt, SyscallValue::error(to_json(result)));
}

// Clears the bridge's flag instead of erasing its record, so deregistering the same bridge again
// also succeeds.
SyscallResult Kernel::handle_mcp_deregister_bridge(SyscallRequest& request,
                                                   MonoInstant start) {
  const auto* args = request.payload.get_if<payload::McpDeregisterBridge>();
  if (args == nullptr) return invalid_payload(request, start, "Invalid payload");

  const auto found = mcp_bridges_.find(args->bridge_id);
  if (found == mcp_bridges_.end()) {
    std::string message = "MCP bridge not found: " + args->bridge_id;
    return finish(request, start, args->bridge_id, AuditOutcome::Failed, message,
                  SyscallValue::error(message));
  }
  PreparedAudit audit =
      prepare_finish(request, args->bridge_id, AuditOutcome::Success, std::nullopt);
  // The closure writes through the iterator found above, so nothing between the lookup and this
  // step may erase that record.
  return commit(std::move(audit), start, SyscallValue::none(),
                [&]() noexcept { found->second.active = false; });
}

}  // namespace qel
