// Cognitive cycles with one allocation made during the cycle failing: the
// first, the second and so on until the cycle completes. A cycle that runs
// out of memory is not counted and leaves the phase and the report as the
// last completed cycle left them; the next cycle gets the next number.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/kernel/kernel_request.h"
#include "core/kernel/manual_clock.h"
#include "core/kernel/syscall_payloads.h"
#include "core/sync/shared_handle.h"
#include "core/sync/shared_handle_test_access.h"
#include "engine/binding/binding_engine.h"
#include "engine/facade/kernel_handle.h"
#include "support/allocation/failing_allocator.h"

namespace qel::testing {
namespace {

struct CycleWorld {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  KernelHandle kernel = KernelHandle::make(clock);
  SharedHandle<BindingEngine> engine = SharedHandle<BindingEngine>::make(clock);
  std::string pid;

  CycleWorld() {
    clock->wall = 1'000'000;
    auto* k = &unlocked(kernel);
    SyscallResult registered =
        send_request(*k, KernelOperation::AgentRegister,
                     payload::AgentRegister{"a", "ns:000001", "agent", {}, {}}, "system",
                     std::nullopt);
    pid = *registered.value.as_agent_pid();
    send_request(*k, KernelOperation::AgentStart, {}, pid, std::nullopt);
  }

  // One cycle as Korvane.cognitive_cycle runs it, under both locks.
  uint32_t cycle(const std::string& input) {
    return all_or_nothing(
        [&](Kernel& held, BindingEngine& into) {
          FacadeResult<CycleResult> result =
              into.cognitive_cycle(held, pid, input, "u", "pipe:c", std::nullopt, nullptr,
                                   "process input", {"check", "answer"});
          EXPECT_TRUE(result.ok());
          return result.ok() ? result.value().cycle_number : 0u;
        },
        kernel, engine);
  }

  // What the engine shows of its cycles.
  std::string describe() {
    return engine.all_or_nothing([](const BindingEngine& e) {
      const CognitiveReport report = e.cognitive_report("a", "b");
      return "count " + std::to_string(e.cycle_count()) + " phase " +
             std::string(cognitive_phase_name(e.phase())) + " report " +
             std::to_string(report.total_cycles) + " " +
             std::to_string(report.total_observations) + " " +
             std::to_string(report.total_reasoning_steps) + " " +
             std::to_string(report.total_decisions) + " " +
             std::to_string(report.final_quality_score) + " last " +
             (e.last_cycle() ? std::to_string(e.last_cycle()->cycle_number) : "none");
    });
  }
};

TEST(CognitiveCycleAllocationFailure, ACycleThatRunsOutOfMemoryIsNotCounted) {
  bool done = false;
  for (long failing = 0; !done; ++failing) {
    ASSERT_LT(failing, 100000) << "the cycle never completed";
    CycleWorld world;
    ASSERT_EQ(world.cycle("Meet Alice Brown today"), 1u);
    const std::string before = world.describe();
    try {
      AllocationFailureScope failure(failing);
      ASSERT_EQ(world.cycle("Alice meets Bob Stone"), 2u);
      done = true;
    } catch (const std::bad_alloc&) {
      ASSERT_EQ(world.describe(), before) << "after failing allocation " << failing;
      ASSERT_EQ(world.cycle("Alice meets Bob Stone"), 2u) << "after failing allocation " << failing;
    }
  }
}

}  // namespace
}  // namespace qel::testing
