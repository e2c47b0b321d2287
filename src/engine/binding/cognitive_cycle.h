#pragma once
// What a cognitive cycle of the binding engine yields: the phase it reached,
// the result of one completed cycle, and the report over all of them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums/enum_table.h"

namespace qel {

// Phases of a cognitive cycle, by their names.
enum class CognitivePhase : uint8_t {
  Idle,
  Perceiving,
  Retrieving,
  Reasoning,
  Reflecting,
  Acting,
  Complete,
};

template <>
struct EnumTraits<CognitivePhase> {
  static constexpr std::string_view type_name = "CognitivePhase";
  static constexpr std::array<EnumVariant<CognitivePhase>, 7> variants{{
      {CognitivePhase::Idle, "idle", "Idle"},
      {CognitivePhase::Perceiving, "perceiving", "Perceiving"},
      {CognitivePhase::Retrieving, "retrieving", "Retrieving"},
      {CognitivePhase::Reasoning, "reasoning", "Reasoning"},
      {CognitivePhase::Reflecting, "reflecting", "Reflecting"},
      {CognitivePhase::Acting, "acting", "Acting"},
      {CognitivePhase::Complete, "complete", "Complete"},
  }};
};

// "idle", "perceiving", ... "complete".
constexpr std::string_view cognitive_phase_name(CognitivePhase phase) {
  return snake_name(phase);
}

struct CycleResult {
  uint32_t cycle_number = 0;    // the engine's cycle count with this cycle
  std::string observation_cid;  // the input packet written by perception
  uint64_t facts_retrieved = 0;
  uint64_t reasoning_steps = 0;  // 1, or 2 when facts were retrieved
  uint32_t quality_score = 0;    // perception's, 0 to 100
  bool contradiction_detected = false;
  std::string decision_cid;  // the conclusion packet
  std::vector<std::string> warnings;

  bool operator==(const CycleResult&) const = default;
};

// Counts over the engine's completed cycles; the arguments are echoed.
struct CognitiveReport {
  std::string agent_pid;
  std::string namespace_;
  uint32_t total_cycles = 0;  // cycles started
  uint32_t total_observations = 0;
  uint32_t total_reasoning_steps = 0;
  uint32_t total_decisions = 0;
  uint32_t contradictions_detected = 0;
  uint32_t compilations = 0;
  uint32_t final_quality_score = 0;  // of the last completed cycle

  bool operator==(const CognitiveReport&) const = default;
};

}  // namespace qel
