// LlmSchedule followed by LlmDequeue through Kernel::dispatch, with 10 and
// with 10,000 calls pending across 16 agents; the ratio of the two is
// printed by the kernel benchmarks' main.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/kernel_request.h"
#include "core/kernel/llm_payloads.h"
#include "core/kernel/syscall_payloads.h"

namespace qel {
namespace {

SyscallResult dispatch(Kernel& kernel, const std::string& pid, KernelOperation op,
                       SyscallPayload payload = {}) {
  return send_request(kernel, op, std::move(payload), pid);
}

void BM_LlmScheduleDequeue(benchmark::State& state) {
  const auto pending = static_cast<uint64_t>(state.range(0));
  Kernel kernel;
  std::vector<std::string> pids;
  for (int i = 0; i < 16; ++i) {
    // Registered with an empty pid, since the agent's pid comes from the result.
    pids.push_back(*dispatch(kernel, "", KernelOperation::AgentRegister,
                             payload::AgentRegister{"agent" + std::to_string(i),
                                                    "ns:bench", {}, {}, {}})
                        .value.as_agent_pid());
    dispatch(kernel, pids.back(), KernelOperation::AgentStart);
  }
  uint64_t n = 0;
  // Each call advances the shared n, which keeps call names distinct and gives the agents turns: n
  // = 17 schedules call17 for pids[1].
  const auto schedule = [&] {
    const std::string& pid = pids[n % pids.size()];
    // 7919 shares no factor with 1000, so the last field takes 1000 distinct values before
    // repeating: 0, 919, 838 and so on.
    dispatch(kernel, pid, KernelOperation::LlmSchedule,
             payload::LlmSchedule{"call" + std::to_string(n), "tag", (n * 7919) % 1000});
    ++n;
  };
  while (n < pending) schedule();

  for (auto _ : state) {
    schedule();
    // schedule() has already advanced n, so the agent after the one that just scheduled sends the
    // dequeue.
    benchmark::DoNotOptimize(
        dispatch(kernel, pids[n % pids.size()], KernelOperation::LlmDequeue));
  }
}
// The fixed iteration count becomes part of the benchmark's reported name, which main's ratio
// table must match exactly.
BENCHMARK(BM_LlmScheduleDequeue)->Arg(10)->Arg(10000)->Iterations(100000);

}  // namespace
}  // namespace qel
