#pragma once
// An agent's admission phase, lifecycle status and scheduling priority.
// AgentPhase and AgentStatus share the texts "registered" and "suspended";
// a text is always read as the enumeration of the field that holds it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

enum class AgentPhase : uint8_t {
  Registered,
  Active,
  Suspended,
  ReadOnly,
  Terminating,
};

template <>
struct EnumTraits<AgentPhase> {
  static constexpr std::string_view type_name = "AgentPhase";
  static constexpr std::array<EnumVariant<AgentPhase>, 5> variants{{
      {AgentPhase::Registered, "registered", "Registered"},
      {AgentPhase::Active, "active", "Active"},
      {AgentPhase::Suspended, "suspended", "Suspended"},
      {AgentPhase::ReadOnly, "read_only", "ReadOnly"},
      {AgentPhase::Terminating, "terminating", "Terminating"},
  }};
};

enum class AgentStatus : uint8_t {
  Registered,
  Running,
  Suspended,
  Waiting,
  Completed,
  Failed,
  Terminated,
};

template <>
struct EnumTraits<AgentStatus> {
  static constexpr std::string_view type_name = "AgentStatus";
  static constexpr std::array<EnumVariant<AgentStatus>, 7> variants{{
      {AgentStatus::Registered, "registered", "Registered"},
      {AgentStatus::Running, "running", "Running"},
      {AgentStatus::Suspended, "suspended", "Suspended"},
      {AgentStatus::Waiting, "waiting", "Waiting"},
      {AgentStatus::Completed, "completed", "Completed"},
      {AgentStatus::Failed, "failed", "Failed"},
      {AgentStatus::Terminated, "terminated", "Terminated"},
  }};
};

enum class AgentPriority : uint8_t {
  Idle,
  Background,
  Normal,
  High,
  RealTime,
};

template <>
struct EnumTraits<AgentPriority> {
  static constexpr std::string_view type_name = "AgentPriority";
  static constexpr std::array<EnumVariant<AgentPriority>, 5> variants{{
      {AgentPriority::Idle, "idle", "Idle"},
      {AgentPriority::Background, "background", "Background"},
      {AgentPriority::Normal, "normal", "Normal"},
      {AgentPriority::High, "high", "High"},
      {AgentPriority::RealTime, "real_time", "RealTime"},
  }};
};

// Display texts (messages, map and counter keys): the JSON text.
inline std::string to_string(AgentPhase phase) {
  return std::string(snake_name(phase));
}
inline std::string to_string(AgentStatus status) {
  return std::string(snake_name(status));
}

}  // namespace qel
