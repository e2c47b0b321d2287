/*
 * Holds the fixed tables that turn a kernel operation into the words that open its span's name and
 * into the span's kind, and a kind into its exported name. The lookups index the tables directly
 * with the enumerator's value, so the order of the rows carries the meaning. Nothing here changes
 * at run time, and the views handed out point at string literals, so callers may keep them.
 */
#include "engine/results/span_operation.h"

#include <array>
#include <cstddef>

namespace qel {
namespace {

// What a span takes from its kernel operation. Both halves reach the rendered documents: the
// description through span names, the kind through the operation attribute and the trace's counts.
struct OperationRow {
  // write_span_name puts ": " and the target after this, so it has to read well with and without
  // one, as in "Stored memory: ns:a" and "Stored memory".
  std::string_view description;
  // Moving a row to another kind also changes the totals in build_trace: ExecuteTool rows feed
  // tool_calls, and MemoryWrite and MemoryRead rows feed memory_ops. MemEvict counts as a memory
  // write, for example, and MemRead is the one row that counts as a read.
  SpanOperation span;
};

using S = SpanOperation;

// One row per kernel operation, in the enumeration's order.
constexpr std::array<OperationRow, 54> kOperations{{
    {"Registered agent", S::AgentLifecycle},           // AgentRegister
    {"Started agent", S::AgentLifecycle},              // AgentStart
    {"Suspended agent", S::AgentLifecycle},            // AgentSuspend
    {"Resumed agent", S::AgentLifecycle},              // AgentResume
    {"Terminated agent", S::AgentLifecycle},           // AgentTerminate
    {"Allocated memory", S::MemoryWrite},              // MemAlloc
    {"Stored memory", S::MemoryWrite},                 // MemWrite
    {"Recalled memory", S::MemoryRead},                // MemRead
    {"Archived memory", S::MemoryWrite},               // MemEvict
    {"Promoted memory tier", S::MemoryWrite},          // MemPromote
    {"Demoted memory tier", S::MemoryWrite},           // MemDemote
    {"Cleared memory", S::MemoryWrite},                // MemClear
    {"Sealed memory (immutable)", S::MemoryWrite},     // MemSeal
    {"Started session", S::Session},                   // SessionCreate
    {"Ended session", S::Session},                     // SessionClose
    {"Compressed session", S::Session},                // SessionCompress
    {"Saved context snapshot", S::SecurityVerify},     // ContextSnapshot
    {"Restored context", S::SecurityVerify},           // ContextRestore
    {"Granted access", S::Authorize},                  // AccessGrant
    {"Revoked access", S::Authorize},                  // AccessRevoke
    {"Checked access", S::Authorize},                  // AccessCheck
    {"Cleaned up", S::Internal},                       // GarbageCollect
    {"Rebuilt index", S::Internal},                    // IndexRebuild
    {"Verified integrity", S::Internal},               // IntegrityCheck
    {"Created port", S::Handoff},                      // PortCreate
    {"Bound port", S::Handoff},                        // PortBind
    {"Sent message", S::Handoff},                      // PortSend
    {"Received message", S::Handoff},                  // PortReceive
    {"Closed port", S::Handoff},                       // PortClose
    {"Delegated via port", S::Handoff},                // PortDelegate
    {"Called tool", S::ExecuteTool},                   // ToolDispatch
    {"Sent signal", S::AgentLifecycle},                // SendSignal
    {"Registered signal handler", S::AgentLifecycle},  // RegisterSignalHandler
    {"Set token budget", S::Internal},                 // SetTokenBudget
    {"Recorded token usage", S::Internal},             // RecordTokenUsage
    {"Registered compute group", S::Internal},         // RegisterCgroup
    {"Recorded compute usage", S::Internal},           // RecordComputeUsage
    {"Scheduled LLM call", S::Chat},                   // LlmSchedule
    {"Dequeued LLM call", S::Chat},                    // LlmDequeue
    {"Configured LLM scheduler", S::Chat},             // LlmSchedulerConfig
    {"Registered agent DID", S::SecurityVerify},       // RegisterAgentDid
    {"Revoked agent DID", S::SecurityVerify},          // RevokeAgentDid
    {"Published agent card", S::SecurityVerify},       // PublishAgentCard
    {"Resolved agent card", S::SecurityVerify},        // ResolveAgentCard
    {"Registered MCP bridge", S::ExecuteTool},         // McpRegisterBridge
    {"Invoked MCP tool", S::ExecuteTool},              // McpInvokeTool
    {"Deregistered MCP bridge", S::ExecuteTool},       // McpDeregisterBridge
    {"Opened A2A channel", S::Handoff},                // A2AOpenChannel
    {"Sent A2A message", S::Handoff},                  // A2ASendMessage
    {"Updated A2A task state", S::Handoff},            // A2AUpdateTaskState
    {"Closed A2A channel", S::Handoff},                // A2ACloseChannel
    {"Updated context", S::Session},                   // UpdateContext
    {"Trimmed context window", S::Session},            // TrimContextWindow
    {"Checked context pressure", S::Session},          // GetContextPressure
}};
// Compares lengths alone. The order of the rows is kept by hand, and so is their number, since
// std::array fills rows left out with an empty description. A new kernel operation needs its row
// at the matching place and a larger array size.
static_assert(kOperations.size() == kKernelOperationCount &&
                  kOperations.size() == EnumTraits<KernelOperation>::variants.size(),
              "one row per kernel operation");

// Indexed by SpanOperation and written as "gen_ai.operation.name", so a changed text changes the
// exported documents.
constexpr std::array<std::string_view, 10> kSpanOperationNames{
    "agent.lifecycle", "memory.write", "memory.read", "session", "security.verify",
    "authorize",       "internal",     "handoff",     "execute_tool", "chat",
};
// Holds while Chat is the last kind, at position 9 of 10. least_span_bytes also stops its loop at
// Chat, so a new kind belongs before it, with its name at the same place in the table.
static_assert(kSpanOperationNames.size() == static_cast<std::size_t>(SpanOperation::Chat) + 1);

// The index is not checked, so `operation` must be a real enumerator. The reference is to a
// constant that lasts as long as the program.
const OperationRow& row(KernelOperation operation) {
  return kOperations[static_cast<std::size_t>(operation)];
}

}  // namespace

std::string_view span_operation_name(SpanOperation operation) {
  return kSpanOperationNames[static_cast<std::size_t>(operation)];
}

std::string_view operation_description(KernelOperation operation) {
  return row(operation).description;
}

// Many operations share a kind: ToolDispatch and McpInvokeTool both give ExecuteTool, so the kind
// can't be turned back into the operation.
SpanOperation span_operation(KernelOperation operation) { return row(operation).span; }

}  // namespace qel
