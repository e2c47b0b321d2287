#pragma once
// The state of the task an agent-to-agent channel serves. The last three
// states are final: reaching one closes the channel.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

enum class A2aTaskState : uint8_t {
  Submitted,
  Working,
  InputRequired,
  Completed,
  Failed,
  Cancelled,
};

template <>
struct EnumTraits<A2aTaskState> {
  static constexpr std::string_view type_name = "A2aTaskState";
  static constexpr std::array<EnumVariant<A2aTaskState>, 6> variants{{
      {A2aTaskState::Submitted, "submitted", "Submitted"},
      {A2aTaskState::Working, "working", "Working"},
      {A2aTaskState::InputRequired, "input_required", "InputRequired"},
      {A2aTaskState::Completed, "completed", "Completed"},
      {A2aTaskState::Failed, "failed", "Failed"},
      {A2aTaskState::Cancelled, "cancelled", "Cancelled"},
  }};
};

constexpr bool is_final(A2aTaskState state) {
  return state == A2aTaskState::Completed || state == A2aTaskState::Failed ||
         state == A2aTaskState::Cancelled;
}

}  // namespace qel
