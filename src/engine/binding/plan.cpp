/*
 * Turns a goal and its steps into a numbered text packet in the kernel and a matching Plan in
 * memory. From then on only the Plan changes: reflection moves pending steps to Revised and
 * progress counts the Completed ones, while the written packet keeps its first text.
 */
#include "engine/binding/plan.h"

#include <algorithm>

#include "engine/facade/memory_facade.h"

namespace qel {

double Plan::progress() const {
  // Without this the division would be 0.0 / 0.0, which is NaN. Revised steps still count in the
  // total: one completed and one revised step out of four give 0.25.
  if (steps.empty()) return 1.0;
  const auto done = std::count_if(steps.begin(), steps.end(), [](const PlanStep& s) {
    return s.state == PlanStepState::Completed;
  });
  return static_cast<double>(done) / static_cast<double>(steps.size());
}

FacadeResult<Plan> create_plan(Kernel& kernel, const std::string& agent_pid,
                               const std::string& goal, const std::vector<std::string>& steps) {
  std::string text = "PLAN: " + goal + "\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) text += '\n';
    text += "  ";
    // The text counts from 1 while PlanStep::index counts from 0, so "1." names the step with
    // index 0.
    text += std::to_string(i + 1);
    text += ". ";
    text += steps[i];
  }
  FacadeResult<Cid> written =
      engine_memory_write(kernel, agent_pid, text, "system:planner", "pipe:logic",
                          PacketType::Decision, std::nullopt, {"plan"}, {"plan"});
  if (!written) return FacadeResult<Plan>::failure(std::move(written).error());

  Plan plan;
  plan.goal = goal;
  plan.plan_cid = written.value().to_string();
  plan.steps.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    plan.steps.push_back(PlanStep{steps[i], i, PlanStepState::Pending});
  return FacadeResult<Plan>::success(std::move(plan));
}

bool reflect_on_plan(Plan& plan, const ContradictionReport* check) {
  if (check == nullptr || !check->has_contradictions) return false;
  bool revised = false;
  for (PlanStep& step : plan.steps) {
    if (!step.open()) continue;
    step.state = PlanStepState::Revised;
    revised = true;
  }
  return revised;
}

}  // namespace qel
