#pragma once
// The order in which the kernel keeps its queue of scheduled LLM calls.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/enums/enum_table.h"

namespace qel {

enum class SchedulerPolicy : uint8_t { Fifo, WeightedRoundRobin, Cfs };

template <>
struct EnumTraits<SchedulerPolicy> {
  static constexpr std::string_view type_name = "SchedulerPolicy";
  static constexpr std::array<EnumVariant<SchedulerPolicy>, 3> variants{{
      {SchedulerPolicy::Fifo, "fifo", "Fifo"},
      {SchedulerPolicy::WeightedRoundRobin, "weighted_round_robin",
       "WeightedRoundRobin"},
      {SchedulerPolicy::Cfs, "cfs", "Cfs"},
  }};
};

}  // namespace qel
