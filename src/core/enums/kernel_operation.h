/*
 * Names the kernel operations and ties each one to two texts in a single constant table. The
 * templates of enum_table.h do the work: snake_name and pascal_name take the row at the value's
 * own number, and enum_from_snake walks the rows comparing the snake_case text. An operation
 * therefore stands in two places that must agree, the enumerator list and the table, and the count
 * between them fixes the table's size. Everything is constant, so there is no state to set up
 * before a lookup.
 */
#pragma once
// The kernel operations, in their fixed order. JSON, messages and policy
// names use the snake_case text ("mem_write", "a2_a_open_channel"); the
// audit hash and inspection views use the variant name ("MemWrite").
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

// Numbering starts at 0 and follows this order, so MemWrite is 6 and GetContextPressure is 53.
// Inserting or moving an enumerator renumbers those after it, which matters to anything that keeps
// the number instead of the text; the table rows have to move along with it.
enum class KernelOperation : uint8_t {
  AgentRegister,
  AgentStart,
  AgentSuspend,
  AgentResume,
  AgentTerminate,
  MemAlloc,
  MemWrite,
  MemRead,
  MemEvict,
  MemPromote,
  MemDemote,
  MemClear,
  MemSeal,
  SessionCreate,
  SessionClose,
  SessionCompress,
  ContextSnapshot,
  ContextRestore,
  AccessGrant,
  AccessRevoke,
  AccessCheck,
  GarbageCollect,
  IndexRebuild,
  IntegrityCheck,
  PortCreate,
  PortBind,
  PortSend,
  PortReceive,
  PortClose,
  PortDelegate,
  ToolDispatch,
  SendSignal,
  RegisterSignalHandler,
  SetTokenBudget,
  RecordTokenUsage,
  RegisterCgroup,
  RecordComputeUsage,
  LlmSchedule,
  LlmDequeue,
  LlmSchedulerConfig,
  RegisterAgentDid,
  RevokeAgentDid,
  PublishAgentCard,
  ResolveAgentCard,
  McpRegisterBridge,
  McpInvokeTool,
  McpDeregisterBridge,
  // The snake_case texts of the four A2A operations split the prefix as a2_a. The lookup compares
  // exactly, so "a2_a_open_channel" is found while "a2a_open_channel" yields nullopt.
  A2AOpenChannel,
  A2ASendMessage,
  A2AUpdateTaskState,
  A2ACloseChannel,
  UpdateContext,
  TrimContextWindow,
  GetContextPressure,
};

// Must equal the number of enumerators and of rows. If it is too small, the table has too many
// initialisers and does not compile. If it is one too large, the code compiles but the last row
// has value 0 and empty texts, so enum_from_snake of an empty text would return AgentRegister.
inline constexpr std::size_t kKernelOperationCount = 54;

// Row i holds the enumerator numbered i, which lets enum_variant find MemWrite at row 6 without a
// search. A row out of place is still found by the scan, but an operation with no row falls back
// to row 0 and would be reported as agent_register.
template <>
struct EnumTraits<KernelOperation> {
  // TabledEnum asks for this member as well as the table; without it the lookup templates reject
  // the type.
  static constexpr std::string_view type_name = "KernelOperation";
  static constexpr std::array<EnumVariant<KernelOperation>,
                              kKernelOperationCount>
      variants{{
      {KernelOperation::AgentRegister, "agent_register", "AgentRegister"},
      {KernelOperation::AgentStart, "agent_start", "AgentStart"},
      {KernelOperation::AgentSuspend, "agent_suspend", "AgentSuspend"},
      {KernelOperation::AgentResume, "agent_resume", "AgentResume"},
      {KernelOperation::AgentTerminate, "agent_terminate", "AgentTerminate"},
      {KernelOperation::MemAlloc, "mem_alloc", "MemAlloc"},
      {KernelOperation::MemWrite, "mem_write", "MemWrite"},
      {KernelOperation::MemRead, "mem_read", "MemRead"},
      {KernelOperation::MemEvict, "mem_evict", "MemEvict"},
      {KernelOperation::MemPromote, "mem_promote", "MemPromote"},
      {KernelOperation::MemDemote, "mem_demote", "MemDemote"},
      {KernelOperation::MemClear, "mem_clear", "MemClear"},
      {KernelOperation::MemSeal, "mem_seal", "MemSeal"},
      {KernelOperation::SessionCreate, "session_create", "SessionCreate"},
      {KernelOperation::SessionClose, "session_close", "SessionClose"},
      {KernelOperation::SessionCompress, "session_compress", "SessionCompress"},
      {KernelOperation::ContextSnapshot, "context_snapshot", "ContextSnapshot"},
      {KernelOperation::ContextRestore, "context_restore", "ContextRestore"},
      {KernelOperation::AccessGrant, "access_grant", "AccessGrant"},
      {KernelOperation::AccessRevoke, "access_revoke", "AccessRevoke"},
      {KernelOperation::AccessCheck, "access_check", "AccessCheck"},
      {KernelOperation::GarbageCollect, "garbage_collect", "GarbageCollect"},
      {KernelOperation::IndexRebuild, "index_rebuild", "IndexRebuild"},
      {KernelOperation::IntegrityCheck, "integrity_check", "IntegrityCheck"},
      {KernelOperation::PortCreate, "port_create", "PortCreate"},
      {KernelOperation::PortBind, "port_bind", "PortBind"},
      {KernelOperation::PortSend, "port_send", "PortSend"},
      {KernelOperation::PortReceive, "port_receive", "PortReceive"},
      {KernelOperation::PortClose, "port_close", "PortClose"},
      {KernelOperation::PortDelegate, "port_delegate", "PortDelegate"},
      {KernelOperation::ToolDispatch, "tool_dispatch", "ToolDispatch"},
      {KernelOperation::SendSignal, "send_signal", "SendSignal"},
      {KernelOperation::RegisterSignalHandler, "register_signal_handler", "RegisterSignalHandler"},
      {KernelOperation::SetTokenBudget, "set_token_budget", "SetTokenBudget"},
      {KernelOperation::RecordTokenUsage, "record_token_usage", "RecordTokenUsage"},
      {KernelOperation::RegisterCgroup, "register_cgroup", "RegisterCgroup"},
      {KernelOperation::RecordComputeUsage, "record_compute_usage", "RecordComputeUsage"},
      {KernelOperation::LlmSchedule, "llm_schedule", "LlmSchedule"},
      {KernelOperation::LlmDequeue, "llm_dequeue", "LlmDequeue"},
      {KernelOperation::LlmSchedulerConfig, "llm_scheduler_config", "LlmSchedulerConfig"},
      {KernelOperation::RegisterAgentDid, "register_agent_did", "RegisterAgentDid"},
      {KernelOperation::RevokeAgentDid, "revoke_agent_did", "RevokeAgentDid"},
      {KernelOperation::PublishAgentCard, "publish_agent_card", "PublishAgentCard"},
      {KernelOperation::ResolveAgentCard, "resolve_agent_card", "ResolveAgentCard"},
      {KernelOperation::McpRegisterBridge, "mcp_register_bridge", "McpRegisterBridge"},
      {KernelOperation::McpInvokeTool, "mcp_invoke_tool", "McpInvokeTool"},
      {KernelOperation::McpDeregisterBridge, "mcp_deregister_bridge", "McpDeregisterBridge"},
      {KernelOperation::A2AOpenChannel, "a2_a_open_channel", "A2AOpenChannel"},
      {KernelOperation::A2ASendMessage, "a2_a_send_message", "A2ASendMessage"},
      {KernelOperation::A2AUpdateTaskState, "a2_a_update_task_state", "A2AUpdateTaskState"},
      {KernelOperation::A2ACloseChannel, "a2_a_close_channel", "A2ACloseChannel"},
      {KernelOperation::UpdateContext, "update_context", "UpdateContext"},
      {KernelOperation::TrimContextWindow, "trim_context_window", "TrimContextWindow"},
      {KernelOperation::GetContextPressure, "get_context_pressure", "GetContextPressure"},
      }};
};

}  // namespace qel
