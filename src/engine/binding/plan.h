#pragma once
// A plan: a goal with numbered steps, written into the kernel as one packet.
#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "engine/binding/knowledge_reports.h"
#include "engine/facade/facade_result.h"

namespace qel {

enum class PlanStepState : uint8_t { Pending, Completed, Revised };

struct PlanStep {
  std::string description;
  uint64_t index = 0;  // position from 0
  PlanStepState state = PlanStepState::Pending;

  // A step is open while it is pending.
  bool open() const { return state == PlanStepState::Pending; }

  bool operator==(const PlanStep&) const = default;
};

struct Plan {
  std::string goal;
  std::vector<PlanStep> steps;
  std::string plan_cid;  // CID text of the plan packet

  // Completed steps over all steps; 1.0 without steps.
  double progress() const;

  bool operator==(const Plan&) const = default;
};

// Writes "PLAN: {goal}\n" followed by the lines "  {n}. {step}" joined by
// "\n" as a decision packet of "system:planner" on "pipe:logic", with the
// entity and tag "plan". The plan has one pending step per given step; a
// failed write returns its error text and no plan.
FacadeResult<Plan> create_plan(Kernel& kernel, const std::string& agent_pid,
                               const std::string& goal, const std::vector<std::string>& steps);

// Revises every open step when a contradiction check is given and reports
// contradictions; true when any step was revised.
bool reflect_on_plan(Plan& plan, const ContradictionReport* check);

}  // namespace qel
